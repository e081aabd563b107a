/*
 * Parses the options of the bench and of its measuring children, times a step against its floors,
 * and carries results between processes. A child prints each Row as one tab-separated "row" line
 * made by rowLine, and the parent reads it back with parseRowLine. JsonObject collects already
 * rendered key:value fields and only joins them in str(). Both option parsers call checkSettings
 * first; a bad option ends the process with status 2 through usage.
 */
#include "bench/measure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/settings.h"

namespace {

// Status 2 keeps a usage error apart from status 1, which main returns when a check fails.
[[noreturn]] void usage(const char* program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s; usage: %s [--json] [--quick] [--sweep[=FROM:TO]]\n", program, problem.c_str(),
               program);
  std::exit(2);
}

// Limits a number to 1 through 1000000000, so zero, negative numbers and anything parseWholeNumber
// refuses are all rejected.
bool wholeNumber(const std::string& text, long long* value) {
  long number = 0;
  if (!parseWholeNumber(text.c_str(), 1, 1000000000, &number)) return false;
  *value = number;
  return true;
}

}  // namespace

// The split is at the first colon, so "1:2:3" leaves "2:3" as the high end, which wholeNumber
// refuses. from and to are written only on success.
bool parseSweepRange(const char* text, long long* from, long long* to) {
  const std::string range = text;
  const size_t colon = range.find(':');
  if (colon == std::string::npos) return false;
  long long low = 0, high = 0;
  if (!wholeNumber(range.substr(0, colon), &low) || !wholeNumber(range.substr(colon + 1), &high))
    return false;
  if (low > high) return false;
  *from = low;
  *to = high;
  return true;
}

Options parseOptions(int argc, char** argv) {
  checkSettings();  // settings from the environment are checked as strictly as options
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--sweep") {
      options.sweep = true;
    } else if (arg.rfind("--sweep=", 0) == 0) {
      options.sweep = true;
      // The offset 8 skips "--sweep=". A bare "--sweep=" gives an empty text with no colon, which
      // is refused.
      if (!parseSweepRange(arg.c_str() + 8, &options.from, &options.to))
        usage(argv[0], "--sweep range '" + arg.substr(8) +
                           "' is not accepted; expected FROM:TO, whole numbers with 1 <= FROM <= TO");
    } else {
      usage(argv[0], "unknown option '" + arg + "'");
    }
  }
  return options;
}

// Children take no --json, but they do take --model and --sizes, which the parent builds.
ChildOptions parseChildOptions(int argc, char** argv) {
  checkSettings();
  ChildOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--sweep") {
      options.sweep = true;
    } else if (arg.rfind("--model=", 0) == 0) {
      options.model = arg.substr(8);
    } else if (arg.rfind("--sizes=", 0) == 0) {
      // A comma is appended so the last number ends at a comma like the others; an empty piece, as
      // in "1,,2" or an empty list, fails wholeNumber.
      std::string list = arg.substr(8) + ",";
      for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
        long long size = 0;
        if (!wholeNumber(list.substr(at, comma - at), &size))
          usage(argv[0],
                "--sizes wants whole numbers from 1, separated by commas, not '" + arg.substr(8) + "'");
        options.sizes.push_back(size);
      }
    } else {
      usage(argv[0], "unknown option '" + arg + "'");
    }
  }
  return options;
}

Repetitions repetitionsFor(bool quick, bool sweep, double fullBudgetSeconds) {
  // A quick run gets a zero budget, so the sample count is set by the minimum alone; a sweep
  // spends a quarter of the full budget on each size.
  if (quick) return {1, 5, 5, 0.0};
  if (sweep) return {1, 3, 2000, fullBudgetSeconds / 4};
  return {3, 10, 2000, fullBudgetSeconds};
}

// samples is taken by value because nth_element reorders it. For an even count, the element before
// the middle is the largest of the lower half. Example: {4,1,3,2} gives half 2 and upper 3, the
// lower half's largest is 2, so the median is 2.5. An empty list gives NaN.
double medianOf(std::vector<double> samples) {
  if (samples.empty()) return NAN;
  const size_t half = samples.size() / 2;
  std::nth_element(samples.begin(), samples.begin() + half, samples.end());
  if (samples.size() % 2 == 1) return samples[half];
  const double upper = samples[half];
  return (*std::max_element(samples.begin(), samples.begin() + half) + upper) / 2;
}

// Each round times every arithmetic floor three times, then every traffic floor three times, then
// one step. The rounds stop at the maximum, or once the minimum is reached and the step's total
// time has used up the budget. A floor list left empty leaves its slot as it started.
Measured timeWithFloors(const Repetitions& r, const FloorCalls& floors, const Call& step) {
  using Clock = std::chrono::steady_clock;
  auto seconds = [](const Call& call) {
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  Measured measured;
  // A floor needs one call the machine left alone, a step's median more than half of them:
  // floors get three calls a round, so a busy machine cannot make a floor look slow.
  auto best = [&](const std::vector<Call>& calls, double& slot) {
    for (int k = 0; k < 3; ++k)
      for (const Call& call : calls) slot = std::fmin(slot, seconds(call));  // fmin: a number over NAN
  };
  // Warm-up runs every floor and the step once, untimed, so caches and workers are settled before
  // the timed rounds.
  for (int i = 0; i < r.warmup; ++i) {
    for (const std::vector<Call>* calls : {&floors.arithmetic, &floors.traffic})
      for (const Call& call : *calls) call();
    step();
  }
  std::vector<double> samples;
  double total = 0;
  while (static_cast<int>(samples.size()) < r.maximum &&
         (static_cast<int>(samples.size()) < r.minimum || total < r.budget)) {
    best(floors.arithmetic, measured.arithmetic);
    best(floors.traffic, measured.traffic);
    samples.push_back(seconds(step));
    total += samples.back();
  }
  measured.step = {medianOf(samples), *std::min_element(samples.begin(), samples.end()),
                   static_cast<int>(samples.size())};
  return measured;
}

namespace {

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

JsonObject& JsonObject::number(const std::string& key, double value) {
  // JSON has no NaN or infinity, so those become null. %.6g keeps six significant digits:
  // 0.0123456789 prints as 0.0123457.
  if (!std::isfinite(value)) return raw(key, "null");
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return raw(key, text);
}

JsonObject& JsonObject::integer(const std::string& key, long long value) {
  return raw(key, std::to_string(value));
}

JsonObject& JsonObject::text(const std::string& key, const std::string& value) {
  return raw(key, quoted(value));
}

JsonObject& JsonObject::boolean(const std::string& key, bool value) {
  return raw(key, value ? "true" : "false");
}

// Fields are kept in call order, and nothing checks for a duplicate key, so the same key added
// twice appears twice.
JsonObject& JsonObject::raw(const std::string& key, const std::string& json) {
  fields_.push_back(quoted(key) + ":" + json);
  return *this;
}

JsonObject& JsonObject::object(const std::string& key, const JsonObject& value) {
  return raw(key, value.str());
}

JsonObject& JsonObject::array(const std::string& key, const std::vector<JsonObject>& values) {
  std::string json = "[";
  for (size_t i = 0; i < values.size(); ++i) json += (i ? "," : "") + values[i].str();
  return raw(key, json + "]");
}

std::string JsonObject::str() const {
  std::string json = "{";
  for (size_t i = 0; i < fields_.size(); ++i) json += (i ? "," : "") + fields_[i];
  return json + "}";
}

const char* runtimeName() { return VELMORA_GPU_RUNTIME_NAME; }

bool floorsAreLimits() { return !VELMORA_SANITIZED; }

namespace {

// A tab or line break inside a value would start a new field or a new row line, so each one
// becomes a space.
std::string flat(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return text;
}

std::string numberText(double value) {
  char text[32];
  // %.17g is enough digits for any double to read back to the same bits; NaN prints as "nan",
  // which strtod reads back as NaN.
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

// Every field is written, even when empty, always in this fixed order.
std::string rowLine(const Row& r) {
  std::string line = "row";
  auto field = [&](const char* key, const std::string& value) {
    line += std::string("\t") + key + "=" + flat(value);
  };
  field("kind", r.kind);
  field("path", r.path);
  field("n", std::to_string(r.n));
  field("threads", std::to_string(r.threads));
  field("median", numberText(r.timing.median));
  field("best", numberText(r.timing.best));
  field("reps", std::to_string(r.timing.reps));
  field("work", numberText(r.work));
  field("unit", r.unit);
  field("arithmetic", numberText(r.arithmetic));
  field("traffic", numberText(r.traffic));
  field("exact", r.exact);
  field("ulps", numberText(r.ulps));
  field("note", r.note);
  field("error", r.error);
  return line;
}

// Keys may come in any order, and a missing key leaves that Row member at its default. A field
// without '=' or with an unknown key refuses the whole line. A value may itself contain '=',
// because the split is at the first one. A trailing tab makes an empty last field, which is
// refused.
bool parseRowLine(const std::string& line, Row* row) {
  if (line.rfind("row\t", 0) != 0) return false;
  Row r;
  size_t at = 4;
  while (at <= line.size()) {
    size_t tab = line.find('\t', at);
    if (tab == std::string::npos) tab = line.size();
    const std::string field = line.substr(at, tab - at);
    at = tab + 1;
    const size_t equals = field.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = field.substr(0, equals), value = field.substr(equals + 1);
    // strtod runs on every value but is used only by the keys that hold doubles. Non-numeric text
    // gives 0 here, as it does from atoll and atoi.
    const double number = std::strtod(value.c_str(), nullptr);
    if (key == "kind")
      r.kind = value;
    else if (key == "path")
      r.path = value;
    else if (key == "n")
      r.n = std::atoll(value.c_str());
    else if (key == "threads")
      r.threads = static_cast<unsigned>(std::atol(value.c_str()));
    else if (key == "median")
      r.timing.median = number;
    else if (key == "best")
      r.timing.best = number;
    else if (key == "reps")
      r.timing.reps = std::atoi(value.c_str());
    else if (key == "work")
      r.work = number;
    else if (key == "unit")
      r.unit = value;
    else if (key == "arithmetic")
      r.arithmetic = number;
    else if (key == "traffic")
      r.traffic = number;
    else if (key == "exact")
      r.exact = value;
    else if (key == "ulps")
      r.ulps = number;
    else if (key == "note")
      r.note = value;
    else if (key == "error")
      r.error = value;
    else
      return false;
  }
  // A row without a kind cannot be matched by main's lookups, so it is refused.
  if (r.kind.empty()) return false;
  *row = r;
  return true;
}
