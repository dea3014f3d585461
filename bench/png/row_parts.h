#pragma once

#include <cstddef>
#include <functional>

namespace bench {

// Runs work(part, first, last) for `parts` consecutive ranges of rows that
// together cover [0, rows), all at once: the first on the calling thread,
// each other on a thread of its own (or on the calling thread, after the
// first, when no thread can be started). Returns once every part is done.
// REQUIRES rows >= 1. Parts beyond `rows` are not run, so no range is
// empty. `work` must not throw.
void runRowParts(std::size_t rows, int parts,
                 const std::function<void(int, std::size_t, std::size_t)>& work);

}  // namespace bench
