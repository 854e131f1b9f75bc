#pragma once

// Has the kernel fill in, in one call, the whole pages that lie within [begin, end) of writable
// memory this process owns, so that writing them later takes no fault per page. Where a fault is
// dear (a virtual machine) this is most of the cost of writing fresh memory; elsewhere it does
// the same work the faults would. A kernel that does not know the request leaves the pages to
// fault in as they are written.
void FillPages(const char* begin, const char* end);
