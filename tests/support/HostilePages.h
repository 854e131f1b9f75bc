#pragma once

#include <cstddef>
#include <string>

// Release-notes pages of a given shape, for the tests and the notes benchmark alike.

// `piece` repeated as often as it fits in `bytes`.
inline std::string Repeat(const std::string& piece, std::size_t bytes) {
  std::string page;
  page.reserve(bytes + piece.size());
  while (page.size() + piece.size() <= bytes) page += piece;
  return page;
}

// `levels` of `open`, the word "deepest", then as many `close`.
inline std::string Nested(const std::string& open, const std::string& close, int levels) {
  std::string page;
  for (int i = 0; i < levels; ++i) page += open;
  page += "deepest";
  for (int i = 0; i < levels; ++i) page += close;
  return page;
}
