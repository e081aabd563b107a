// The result archive: one file holding every kernel's results over every case, written by
// `run` on one machine and read by `compare` on another.
//
// Layout, little-endian: the 8-byte magic, a uint32 length and that many bytes of header
// text ("key value" lines: module, arithmetic, runtime), then one record per kernel and
// case: uint32 n, steps and name length, the name, then per step n positions and n
// velocities as float32 (x y z w).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/gpu/check.h"

class ArchiveWriter {
 public:
  ArchiveWriter(const std::string& path, const std::string& header);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;
  void begin(const std::string& name, const Case& c);
  void step(const std::vector<float4>& pos, const std::vector<float4>& vel);

 private:
  void put(const void* p, size_t bytes);
  std::string path_;
  FILE* file_ = nullptr;
};

class ArchiveReader {
 public:
  // problem() is non-empty when the file is missing or is not an archive.
  explicit ArchiveReader(const std::string& path);
  ~ArchiveReader();
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  const std::string& problem() const { return problem_; }
  // A header value; empty when the key is absent.
  std::string field(const std::string& key) const;
  // Positions the reader at the record of that name; empty, or why it cannot be read.
  std::string open(const std::string& name, const Case& c);
  bool step(std::vector<float4>& pos, std::vector<float4>& vel);
  // Where the record's data starts in the file, -1 when there is no such record.
  long dataOffset(const std::string& name) const;

 private:
  struct Record {
    long offset;
    unsigned n, steps;
  };
  bool get(void* p, size_t bytes);
  std::string path_, header_, problem_;
  FILE* file_ = nullptr;
  std::map<std::string, Record> records_;
  size_t n_ = 0;
};
