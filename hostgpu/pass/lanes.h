// The lanes pass: turns a block runner into loops over the block's threads. What it works
// on: a function annotated "hostgpu.lanes" with the signature int(const void* args,
// unsigned width), whose body (the kernel, inlined) is what one thread runs; threadIdx.x
// reads give the thread, calls to hostgpu::syncthreads() are the barriers. Accepted, the
// function runs all `width` threads of a block and returns 1 (with width 0 it only
// returns 1); declined, it is left as it was and returns 0.
#pragma once

#include <string>

#include "llvm/ADT/DenseMap.h"
#include "llvm/ADT/SmallPtrSet.h"
#include "llvm/ADT/SmallVector.h"
#include "llvm/IR/PassManager.h"

namespace llvm {
class AAResults;
class BasicBlock;
class CallInst;
class DominatorTree;
class Function;
class GlobalValue;
class Instruction;
class LoadInst;
class Loop;
class LoopInfo;
class PostDominatorTree;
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
  // Instructions inside a loop that threads leave at different turns: threads waiting at
  // the same cut may then be at different turns, so even a uniform value is per thread.
  llvm::SmallPtrSet<const llvm::Value*, 32> inVaryingLoop;
  // Loads of globals nothing in the kernel writes: one read per block does.
  llvm::SmallPtrSet<const llvm::Value*, 16> fixedGlobals;
  // Slots of carried values that are the same for every thread waiting at a cut.
  llvm::SmallPtrSet<const llvm::Value*, 16> uniformSlots;
};

// Fills `facts`; returns an empty string when the runner can be turned into thread loops,
// else why not.
std::string analyse(llvm::Function& f, llvm::AAResults& aa, Facts& facts);

// Rewrites an accepted runner. `facts` must come from analyse() on the unchanged function.
void formThreadLoops(llvm::Function& f, Facts& facts);

struct LanesPass : llvm::PassInfoMixin<LanesPass> {
  llvm::PreservedAnalyses run(llvm::Function& f, llvm::FunctionAnalysisManager& am);
};

// True when f carries the "hostgpu.lanes" annotation.
bool isRunner(const llvm::Function& f);
// True when g carries the annotation `what` (clang's annotate attribute).
bool annotated(const llvm::GlobalValue& g, llvm::StringRef what);

}  // namespace lanes
