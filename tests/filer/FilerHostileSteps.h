// TavixFiler as a process on a folder of files no bound of the window's own
// names; shared by the sanitized program's test and the optimised one's under
// a user's limit.
#pragma once

#include <cstdint>
#include <string>

namespace filer_program {

// Opens a folder of each hostile file between ordinary pictures in `program`
// (with at most `addressSpace` bytes of address space; 0: the test's own)
// and selects each file in turn with Right (the icon view's next file): the
// program stays alive with its usual threads and under 1 GB, the pictures get
// their thumbnails, and the step from each hostile file to the next picture
// draws its preview at once ("at once" judged against the same program's step
// between two ordinary pictures just before, so a loaded machine slows both).
void SelectEachHostileFile(const std::string& program, std::uint64_t addressSpace);

} // namespace filer_program
