/*
 * Finds the row boundaries by integer division, starts the later parts, then works through what is
 * left before joining.
 */
#include "png/row_parts.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace bench {

void runRowParts(std::size_t rows, int parts,
                 const std::function<void(int, std::size_t, std::size_t)>& work) {
  const std::size_t count =
      std::min(static_cast<std::size_t>(std::max(parts, 1)), std::max<std::size_t>(rows, 1));
  // Each range ends where the next begins: 10 rows in 3 parts split at 0, 3, 6 and 10.
  auto first = [&](std::size_t part) { return rows * part / count; };
  std::vector<std::size_t> unthreaded;  // parts that found no thread
  // Reserved up front so that noting a failed start cannot itself run out of memory.
  unthreaded.reserve(count);
  std::vector<std::jthread> threads;
  threads.reserve(count - 1);
  for (std::size_t part = 1; part < count; ++part) {
    try {
      threads.emplace_back(work, static_cast<int>(part), first(part), first(part + 1));
    } catch (const std::system_error&) {
      unthreaded.push_back(part);
    }
  }
  work(0, 0, first(1));
  for (const std::size_t part : unthreaded)
    work(static_cast<int>(part), first(part), first(part + 1));
  threads.clear();  // joins
}

}  // namespace bench
