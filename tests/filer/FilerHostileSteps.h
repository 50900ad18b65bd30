// TavixFiler as a process on a folder of files no bound of the window's own
// names; shared by the sanitized program's test and the optimised one's under
// a user's limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace filer_program {

// Opens a folder of each hostile file between ordinary pictures in `program`
// (with at most `addressSpace` bytes of address space; 0: the test's own)
// and selects each file in turn with Right (the icon view's next file): the
// program stays alive with its usual threads and under 1 GB, the pictures get
// their thumbnails, and the step from each hostile file to the next picture
// draws its preview at once: within `floor` or 3 x the same program's step
// between two ordinary pictures just before, whichever is longer (a loaded
// machine slows both; a sanitized program also starts its decoding helpers
// several times slower, so its test gives a longer floor).
void SelectEachHostileFile(const std::string& program, std::uint64_t addressSpace, std::chrono::milliseconds floor);

} // namespace filer_program
