#pragma once

// This binary's own operator new: while armed, the n-th allocation made
// through it fails with std::bad_alloc, as allocations do when the address
// space is at its limit. Threads count unless they are exempt; a thread that
// sets itself exempt (the test's own, while it waits) is left alone.
namespace FailingAllocations {

// From now on the n-th counted allocation fails (n >= 1); 0 fails none, but
// still counts them.
void failNth(int n);
// Counts nothing from now on.
void disarm();
// The allocations counted since the last failNth().
int counted();
// Whether allocations of the calling thread count.
void setExempt(bool exempt);

} // namespace FailingAllocations
