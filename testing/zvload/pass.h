// zvload's names for the window's pass as SDK steps, which lives in the pass
// library (pass/pass.h) with the tools' other pass: the load run, the
// benchmarks and the proof tests all run that one sequence.
#pragma once

#include "pass/pass.h"

namespace zv::load {

using Step = pass::Operation;
using pass::PassEnd;
using pass::Target;

inline const char* StepName(Step step) { return pass::OperationName(step); }
inline std::vector<Step> PassSteps(PassEnd end) { return pass::WindowPass(end); }
inline bool RunStep(IZvTerm& sdk, Step step, const Target& target) { return pass::RunOperation(sdk, step, target); }
inline bool RunPass(IZvTerm& sdk, PassEnd end, const Target& target) { return pass::RunWindowPass(sdk, end, target); }

}  // namespace zv::load
