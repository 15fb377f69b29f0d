#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace testing_support {

// All that was written to `f` (a tmpfile standing in for a stream), which it then closes.
inline std::string ReadAll(std::FILE* f) {
  std::rewind(f);
  std::string text;
  std::array<char, 4096> chunk;
  std::size_t n;
  while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0) text.append(chunk.data(), n);
  std::fclose(f);
  return text;
}

}  // namespace testing_support
