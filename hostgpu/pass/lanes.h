// The lanes pass: turns a block runner into loops over the block's threads. What it works
// on: a function annotated "hostgpu.lanes" with the signature int(const void* args,
// unsigned width), whose body (the kernel, inlined) is what one thread runs; threadIdx.x
// reads give the thread, calls to hostgpu::syncthreads() are the barriers. Accepted, the
// function runs all `width` threads of a block and returns 1 (with width 0 it only
// returns 1); declined, it is left as it was and returns 0.
#pragma once

#include <string>

#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/DebugLoc.h"
#include "llvm/IR/PassManager.h"

namespace llvm {
class AAResults;
class BasicBlock;
class CallInst;
class Function;
class GlobalValue;
class GlobalVariable;
class LoadInst;
class TargetLibraryInfo;
class Value;
}  // namespace llvm

namespace lanes {

// What the analysis found out about a runner.
struct Facts {
  llvm::SmallVector<llvm::LoadInst*, 8> threadX;         // reads of threadIdx.x
  llvm::SmallVector<llvm::LoadInst*, 4> threadYZ;        // reads of threadIdx.y and .z: always 0
  llvm::SmallVector<llvm::CallInst*, 4> barriers;        // the __syncthreads calls
  llvm::SmallPtrSet<const llvm::Value*, 32> varying;     // values that may differ between threads
  llvm::SmallVector<llvm::BasicBlock*, 4> uniformLoops;  // headers of loops every thread leaves alike
  // Instructions inside a loop that threads leave at different turns, or that some threads
  // can go round ahead of the others: threads waiting at the same cut may then be at
  // different turns, so even a uniform value is per thread.
  llvm::SmallPtrSet<const llvm::Value*, 32> inVaryingLoop;
  // Loads of globals nothing in the kernel writes: one read per block does.
  llvm::SmallPtrSet<const llvm::Value*, 16> fixedGlobals;
};

// Why the pass leaves a runner to the fibers, and the place in the kernel at fault (empty
// without debug locations).
struct Refusal {
  std::string why;
  llvm::DebugLoc where;
  explicit operator bool() const { return !why.empty(); }
};

// Fills `facts`; returns nothing when the runner can be turned into thread loops, else why
// not.
Refusal analyse(llvm::Function& f, llvm::AAResults& aa, const llvm::TargetLibraryInfo& tli, Facts& facts);

// Rewrites an accepted runner. `facts` must come from analyse() on the unchanged function.
void formThreadLoops(llvm::Function& f, const Facts& facts);

struct LanesPass : llvm::PassInfoMixin<LanesPass> {
  llvm::PreservedAnalyses run(llvm::Function& f, llvm::FunctionAnalysisManager& am);
};

// True when f carries the "hostgpu.lanes" annotation.
bool isRunner(const llvm::Function& f);
// True when g carries the annotation `what` (clang's annotate attribute).
bool annotated(const llvm::GlobalValue& g, llvm::StringRef what);

// The recognisers both halves share.
// A call of __syncthreads.
bool isBarrier(const llvm::Function* callee);
// The built-in (threadIdx, blockIdx, blockDim, gridDim) a pointer reaches, directly or
// through llvm.threadlocal.address; else null.
const llvm::GlobalVariable* builtinOf(const llvm::Value* pointer);
// A block that does nothing but return a constant.
bool onlyReturns(const llvm::BasicBlock& b);
// A mangled function name as a user reads it, without its parameters.
std::string readable(llvm::StringRef mangled);

}  // namespace lanes
