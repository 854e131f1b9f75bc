#pragma once

#include <cstddef>

// The memory of one document's tree while pugixml builds it: at most `budget` bytes, so that a
// hostile text fails like a malformed one instead of exhausting memory. A large tree comes from
// one reservation, whose blocks need no bookkeeping of their own. The memory goes when the
// object goes, after the tree.
class XmlTreeMemory {
 public:
  XmlTreeMemory(std::size_t budget, bool large);
  ~XmlTreeMemory();
  XmlTreeMemory(const XmlTreeMemory&) = delete;
  XmlTreeMemory& operator=(const XmlTreeMemory&) = delete;

  // While a scope lives, pugixml's allocations on this thread come from this memory.
  class Scope {
   public:
    explicit Scope(XmlTreeMemory& memory);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    XmlTreeMemory* outer_;
  };

 private:
  friend void* AllocateTree(std::size_t size);
  // Fills in the pages a stretch ahead of next_, so that building the tree takes no fault per
  // page.
  void FillAhead();

  std::size_t left_;         // of the budget
  char* mapping_ = nullptr;  // the reservation of a large tree, or null
  char* next_ = nullptr;     // its first free byte
  char* end_ = nullptr;      // and its end
  char* filled_ = nullptr;   // how far its pages have been filled in ahead of next_
};
