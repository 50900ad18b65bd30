// TavixViewer as a process on files whose decode would take its memory, hold
// its next picture for minutes or start a thread per stream; shared by the
// sanitized program's test and the optimised one's under a user's limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace viewer_hostile {

// Steps through each hostile file between ordinary pictures with Right in
// `program` (with at most `addressSpace` bytes of address space; 0: the
// test's own): each says what is wrong or decodes apart, the program stays
// under 1 GB with its usual threads, and Right after each draws the next
// picture at once: within `floor` or 3 x the same program's Right between two
// ordinary pictures just before, whichever is longer (a loaded machine slows
// both; a sanitized program also starts its decoding helpers several times
// slower, so its test gives a longer floor).
void StepThroughHostileFiles(const std::string& program, std::uint64_t addressSpace, std::chrono::milliseconds floor);

} // namespace viewer_hostile
