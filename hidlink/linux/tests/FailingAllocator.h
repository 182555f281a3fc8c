// A global operator new for this test program that can be told to fail: from
// the n-th allocation after failAllocationsFrom(n) on (0: the next one), every
// allocation throws std::bad_alloc until stopFailingAllocations().
#pragma once

namespace fake {

void failAllocationsFrom(long n);
// Whether an allocation failed since failAllocationsFrom; stops failing.
bool stopFailingAllocations();

} // namespace fake
