/*
 * Writes and reads the result archive in the byte layout its header describes. ArchiveWriter
 * writes the magic and header text on construction, a record head in begin() and one step's data
 * per step(); a failed write or close ends the program with status 2. ArchiveReader checks the
 * magic and header, then indexes every record by name without reading its data. open() then seeks
 * to a record, and step() reads it one step at a time.
 */
#include "tests/gpu/archive.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char kMagic[8] = {'V', 'L', 'M', 'C', 'H', 'K', '0', '2'};

[[noreturn]] void cannotWrite(const std::string& path) {
  std::fflush(stdout);
  std::fprintf(stderr, "velmora-check: cannot write %s\n", path.c_str());
  std::exit(2);
}

}  // namespace

ArchiveWriter::ArchiveWriter(const std::string& path, const std::string& header) : path_(path) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) cannotWrite(path);
  const uint32_t length = static_cast<uint32_t>(header.size());
  put(kMagic, sizeof kMagic);
  put(&length, sizeof length);
  put(header.data(), header.size());
}

// fclose flushes the buffered writes, so a write error may only appear here; it too ends the
// program.
ArchiveWriter::~ArchiveWriter() {
  if (std::fclose(file_) != 0) cannotWrite(path_);
}

// The caller must then call step() steps() times with n elements each, because the reader skips a
// record by exactly these counts.
void ArchiveWriter::begin(const std::string& name, const Case& c) {
  const uint32_t head[3] = {static_cast<uint32_t>(c.n()), static_cast<uint32_t>(c.steps()),
                            static_cast<uint32_t>(name.size())};
  put(head, sizeof head);
  put(name.data(), name.size());
}

void ArchiveWriter::step(const std::vector<float4>& pos, const std::vector<float4>& vel) {
  put(pos.data(), pos.size() * sizeof(float4));
  put(vel.data(), vel.size() * sizeof(float4));
}

void ArchiveWriter::put(const void* p, size_t bytes) {
  if (std::fwrite(p, 1, bytes, file_) != bytes) cannotWrite(path_);
}

ArchiveReader::ArchiveReader(const std::string& path) : path_(path) {
  file_ = std::fopen(path.c_str(), "rb");
  if (!file_) {
    problem_ = "no result archive " + path;
    return;
  }
  char magic[8];
  uint32_t length = 0;
  // The header is capped at 1 MiB. Any bad or short start leaves problem_ set and no records
  // indexed.
  if (!get(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 ||
      !get(&length, sizeof length) || length > (1u << 20)) {
    problem_ = "not a result archive: " + path;
    return;
  }
  header_.resize(length);
  if (!get(header_.data(), length)) {
    problem_ = "result archive cut short: " + path;
    return;
  }
  // Index the records, skipping their data.
  for (;;) {
    uint32_t head[3];
    // A clean end of file, with fewer than 12 bytes left, ends the index.
    if (std::fread(head, 1, sizeof head, file_) != sizeof head) break;
    std::string name(head[2], '\0');
    if (head[2] > 4096 || !get(name.data(), name.size())) {
      problem_ = "result archive cut short: " + path;
      return;
    }
    const long offset = std::ftell(file_);
    // The data size comes from the head: n = 1000 and 10 steps give 2 * 1000 * 10 * 16 = 320000
    // bytes. A repeated name keeps the later record.
    const long bytes = 2L * head[0] * head[1] * static_cast<long>(sizeof(float4));
    records_[name] = Record{offset, head[0], head[1]};
    if (std::fseek(file_, offset + bytes, SEEK_SET) != 0) break;
  }
}

ArchiveReader::~ArchiveReader() {
  if (file_) std::fclose(file_);
}

std::string ArchiveReader::field(const std::string& key) const {
  size_t at = 0;
  while (at < header_.size()) {
    size_t end = header_.find('\n', at);
    if (end == std::string::npos) end = header_.size();
    const std::string line = header_.substr(at, end - at);
    // A line matches when it starts with the key and a space. The rest of the line, spaces
    // included, is the value, and the first match wins.
    if (line.compare(0, key.size() + 1, key + " ") == 0) return line.substr(key.size() + 1);
    at = end + 1;
  }
  return "";
}

std::string ArchiveReader::open(const std::string& name, const Case& c) {
  const auto it = records_.find(name);
  if (it == records_.end()) return "no record " + name + " in " + path_;
  const Record& r = it->second;
  if (r.n != static_cast<unsigned>(c.n()) || r.steps != static_cast<unsigned>(c.steps()))
    return name + " in " + path_ + " holds n=" + std::to_string(r.n) + ", " + std::to_string(r.steps) +
           " steps, not this case's n=" + std::to_string(c.n()) + ", " + std::to_string(c.steps()) + " steps";
  n_ = r.n;
  // Later step() calls read this record's steps in order from here.
  std::fseek(file_, r.offset, SEEK_SET);
  return "";
}

// Reads n positions, then n velocities, the order ArchiveWriter::step writes them; false on a
// short read.
bool ArchiveReader::step(std::vector<float4>& pos, std::vector<float4>& vel) {
  pos.resize(n_);
  vel.resize(n_);
  return get(pos.data(), n_ * sizeof(float4)) && get(vel.data(), n_ * sizeof(float4));
}

long ArchiveReader::dataOffset(const std::string& name) const {
  const auto it = records_.find(name);
  return it == records_.end() ? -1 : it->second.offset;
}

bool ArchiveReader::get(void* p, size_t bytes) { return std::fread(p, 1, bytes, file_) == bytes; }
