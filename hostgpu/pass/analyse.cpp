// Which values may differ between a block's threads, and whether every barrier is met by
// all threads that have not returned. The sources of difference are the threadIdx.x reads,
// private memory and loads of memory the kernel itself may write; they spread through
// operands, through the joins after a branch that differs between threads, and out of loops
// that threads leave after different numbers of turns. A branch one side of which only
// leaves the kernel (an early return) joins nothing: threads that take it are masked off.
#include "lanes.h"

#include "llvm/ADT/DenseSet.h"
#include "llvm/ADT/PostOrderIterator.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/CFG.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/CFG.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace lanes {
namespace {

using BlockSet = SmallPtrSet<BasicBlock*, 32>;

bool isBarrierCallee(const Function* callee) {
  return callee != nullptr && callee->getName() == "_ZN7hostgpu11syncthreadsEv";
}

// The pointer a thread-local built-in is reached through: the global itself, or what
// llvm.threadlocal.address gives for it.
const GlobalVariable* builtinOf(const Value* pointer) {
  pointer = pointer->stripPointerCasts();
  if (const auto* call = dyn_cast<IntrinsicInst>(pointer))
    if (call->getIntrinsicID() == Intrinsic::threadlocal_address) pointer = call->getArgOperand(0);
  const auto* global = dyn_cast<GlobalVariable>(pointer);
  if (global == nullptr) return nullptr;
  const StringRef name = global->getName();
  if (name == "threadIdx" || name == "blockIdx" || name == "blockDim" || name == "gridDim") return global;
  return nullptr;
}

// Blocks reachable from `from`, not walking past `stop` (which is included when reached).
BlockSet reach(BasicBlock* from, BasicBlock* stop) {
  BlockSet seen;
  SmallVector<BasicBlock*, 16> work{from};
  while (!work.empty()) {
    BasicBlock* b = work.pop_back_val();
    if (!seen.insert(b).second || b == stop) continue;
    for (BasicBlock* s : successors(b)) work.push_back(s);
  }
  return seen;
}

bool onlyReturns(const BasicBlock* b) {
  return isa<ReturnInst>(b->getTerminator()) && b->getFirstNonPHI() == b->getTerminator();
}

struct Analysis {
  Function& f;
  AAResults& aa;
  Facts& facts;
  DominatorTree dt{f};
  PostDominatorTree pdt{f};
  LoopInfo li{dt};
  SmallVector<Instruction*, 16> writers;  // stores and calls that may write memory
  SmallPtrSet<BasicBlock*, 8> barrierBlocks;

  Analysis(Function& fn, AAResults& aliases, Facts& out) : f(fn), aa(aliases), facts(out) {}

  bool isVarying(const Value* v) const { return facts.varying.count(v) != 0; }

  // A threadIdx read, the runtime's read-only argument block, the other built-ins, or
  // memory nothing in the kernel writes: the same for every thread.
  bool invariantLoad(LoadInst* load) {
    const Value* base = getUnderlyingObject(load->getPointerOperand());
    if (base == f.getArg(0)) return true;
    if (builtinOf(base) != nullptr) return true;
    if (const auto* global = dyn_cast<GlobalVariable>(base);
        global != nullptr && (annotated(*global, "hostgpu.constant") || onlyReadHere(global)))
      return true;
    if (isVarying(load->getPointerOperand())) return false;
    const MemoryLocation where = MemoryLocation::get(load);
    for (Instruction* w : writers)
      if (isModSet(aa.getModRefInfo(w, where))) return false;
    return true;
  }

  // A global (a __device__ variable, say) the kernel only reads and whose address it does
  // not pass on: nothing can write it during the launch. Launches are synchronous, and the
  // host runtime gives device code no other way to the variable's address (there is no
  // cudaGetSymbolAddress).
  bool onlyReadHere(const GlobalVariable* global) {
    if (global->isThreadLocal()) return false;
    SmallVector<const Value*, 8> work{global};
    while (!work.empty()) {
      const Value* v = work.pop_back_val();
      for (const User* u : v->users()) {
        // Host code and other kernels run before or after this launch, never during it.
        if (const auto* i = dyn_cast<Instruction>(u); i != nullptr && i->getFunction() != &f) continue;
        if (isa<LoadInst>(u)) continue;
        if (isa<GetElementPtrInst, BitCastInst>(u)) {
          work.push_back(u);
          continue;
        }
        return false;
      }
    }
    return true;
  }

  // Why the kernel cannot be analysed, or "".
  std::string collect() {
    ReversePostOrderTraversal<const Function*> rpo(&f);
    if (containsIrreducibleCFG<const BasicBlock*>(rpo, li)) return "irreducible control flow";
    for (BasicBlock& b : f) {
      if (!isa<BranchInst, SwitchInst, ReturnInst, UnreachableInst>(b.getTerminator()))
        return "unsupported terminator";
      for (Instruction& i : b) {
        if (auto* call = dyn_cast<CallBase>(&i)) {
          if (!isa<CallInst>(call)) return "exception handling";
          const Function* callee = call->getCalledFunction();
          if (isBarrierCallee(callee)) {
            facts.barriers.push_back(cast<CallInst>(call));
            barrierBlocks.insert(&b);
            continue;
          }
          if (callee == nullptr) return "indirect call";
          if (!callee->isIntrinsic() && !callee->hasFnAttribute(Attribute::NoSync))
            return "call to " + callee->getName().str() + ", which might reach a barrier";
          if (call->mayWriteToMemory()) writers.push_back(call);
        } else if (isa<StoreInst, AtomicRMWInst, AtomicCmpXchgInst, FenceInst>(&i)) {
          if (isa<AtomicRMWInst, AtomicCmpXchgInst, FenceInst>(&i)) return "atomics";
          writers.push_back(&i);
        } else if (auto* alloca = dyn_cast<AllocaInst>(&i)) {
          if (&b != &f.getEntryBlock() || !isa<ConstantInt>(alloca->getArraySize()))
            return "variable-sized private array";
        }
      }
    }
    // Reads of the built-ins. Any other use of threadIdx (a write, its address taken) is
    // beyond what the loops can give.
    for (GlobalVariable& g : f.getParent()->globals()) {
      if (g.getName() != "threadIdx") continue;
      SmallVector<Value*, 8> pointers{&g};
      while (!pointers.empty()) {
        Value* p = pointers.pop_back_val();
        for (User* u : p->users()) {
          auto* user = dyn_cast<Instruction>(u);
          if (user == nullptr) {
            if (isa<ConstantExpr>(u)) return "threadIdx used in a constant expression";
            continue;
          }
          if (user->getFunction() != &f) continue;
          if (auto* call = dyn_cast<IntrinsicInst>(user);
              call != nullptr && call->getIntrinsicID() == Intrinsic::threadlocal_address) {
            pointers.push_back(call);
            continue;
          }
          if (auto* load = dyn_cast<LoadInst>(user)) {
            if (load->getType()->isIntegerTy(32)) {
              facts.threadX.push_back(load);
              continue;
            }
            return "threadIdx read other than by field";
          }
          if (auto* gep = dyn_cast<GetElementPtrInst>(user)) {
            APInt offset(64, 0);
            if (!gep->accumulateConstantOffset(f.getParent()->getDataLayout(), offset))
              return "threadIdx indexed by a variable";
            for (User* gu : gep->users()) {
              auto* load = dyn_cast<LoadInst>(gu);
              if (load == nullptr || !load->getType()->isIntegerTy(32) || offset.getZExtValue() > 8)
                return "threadIdx used other than read";
              if (offset == 0)
                facts.threadX.push_back(load);
              else
                facts.threadYZ.push_back(load);
            }
            continue;
          }
          return "threadIdx used other than read";
        }
      }
    }
    return "";
  }

  // Does one side of `branch` only leave the kernel, meeting the other side nowhere but
  // in blocks that just return?
  bool leavesOnOneSide(BasicBlock* from) {
    SmallVector<BlockSet, 2> sides;
    for (BasicBlock* s : successors(from)) sides.push_back(reach(s, nullptr));
    for (size_t a = 0; a < sides.size(); ++a) {
      bool meets = false;
      for (size_t b = 0; b < sides.size() && !meets; ++b) {
        if (a == b) continue;
        for (BasicBlock* x : sides[a])
          if (sides[b].count(x) != 0 && !onlyReturns(x)) {
            meets = true;
            break;
          }
      }
      if (!meets) return true;
    }
    return false;
  }

  bool varyingBranch(BasicBlock& b) {
    const Instruction* t = b.getTerminator();
    if (const auto* br = dyn_cast<BranchInst>(t)) return br->isConditional() && isVarying(br->getCondition());
    if (const auto* sw = dyn_cast<SwitchInst>(t)) return isVarying(sw->getCondition());
    return false;
  }

  bool mark(const Value* v) { return facts.varying.insert(v).second; }

  void propagate() {
    for (LoadInst* load : facts.threadX) mark(load);
    bool changed = true;
    while (changed) {
      changed = false;
      for (BasicBlock& b : f)
        for (Instruction& i : b) {
          if (isVarying(&i)) continue;
          bool v = false;
          if (isa<AllocaInst>(i))
            v = true;
          else if (auto* load = dyn_cast<LoadInst>(&i))
            v = !invariantLoad(load);
          else if (auto* call = dyn_cast<CallInst>(&i))
            v = !call->getType()->isVoidTy() && !isa<IntrinsicInst>(call);
          if (!v && !isa<PHINode>(i))
            for (const Use& op : i.operands()) v = v || isVarying(op.get());
          if (auto* phi = dyn_cast<PHINode>(&i))
            for (const Use& op : phi->incoming_values()) v = v || isVarying(op.get());
          if (v) changed |= mark(&i);
        }
      // Joins of branches that differ between threads.
      for (BasicBlock& b : f) {
        if (!varyingBranch(b) || leavesOnOneSide(&b)) continue;
        DomTreeNode* node = pdt.getNode(&b);
        BasicBlock* post =
            node != nullptr && node->getIDom() != nullptr ? node->getIDom()->getBlock() : nullptr;
        DenseMap<BasicBlock*, unsigned> count;
        for (BasicBlock* s : successors(&b))
          for (BasicBlock* x : reach(s, post)) ++count[x];
        for (auto& [x, n] : count)
          if (n > 1)
            for (PHINode& phi : x->phis()) changed |= mark(&phi);
      }
      // Values leaving a loop that threads leave after different numbers of turns.
      for (Loop* loop : li.getLoopsInPreorder()) {
        SmallVector<BasicBlock*, 4> exiting;
        loop->getExitingBlocks(exiting);
        if (none_of(exiting, [&](BasicBlock* e) { return varyingBranch(*e); })) continue;
        for (BasicBlock* b : loop->blocks())
          for (Instruction& i : *b)
            for (User* u : i.users())
              if (auto* ui = dyn_cast<Instruction>(u);
                  ui != nullptr && !loop->contains(ui->getParent()) && !isVarying(&i))
                changed |= mark(ui);
      }
    }
  }

  bool loopIsUniform(Loop* loop) {
    SmallVector<BasicBlock*, 4> exiting;
    loop->getExitingBlocks(exiting);
    return none_of(exiting, [&](BasicBlock* e) { return varyingBranch(*e); });
  }

  // Every barrier must be met by every thread still running: none may sit where a branch
  // that differs between threads decides whether it is reached, unless the other side
  // only returns, nor in a loop threads leave at different turns.
  std::string checkBarriers() {
    for (BasicBlock* b : barrierBlocks)
      for (Loop* loop = li.getLoopFor(b); loop != nullptr; loop = loop->getParentLoop())
        if (!loopIsUniform(loop)) return "a barrier in a loop whose turns differ between threads";
    for (BasicBlock& b : f) {
      if (!varyingBranch(b) || leavesOnOneSide(&b)) continue;
      DomTreeNode* node = pdt.getNode(&b);
      BasicBlock* post =
          node != nullptr && node->getIDom() != nullptr ? node->getIDom()->getBlock() : nullptr;
      for (BasicBlock* s : successors(&b))
        for (BasicBlock* x : reach(s, post))
          if (x != post && barrierBlocks.count(x) != 0) return "a barrier only some threads reach";
    }
    return "";
  }
};

}  // namespace

std::string analyse(Function& f, AAResults& aa, Facts& facts) {
  if (f.arg_size() != 2 || !f.getReturnType()->isIntegerTy(32)) return "not a block runner's signature";
  Analysis a(f, aa, facts);
  std::string why = a.collect();
  if (!why.empty()) return why;
  a.propagate();
  for (BasicBlock& b : f)
    for (Instruction& i : b)
      if (auto* load = dyn_cast<LoadInst>(&i);
          load != nullptr && !load->isVolatile() &&
          isa<GlobalVariable>(getUnderlyingObject(load->getPointerOperand())) &&
          !a.isVarying(load->getPointerOperand()) && a.invariantLoad(load))
        facts.fixedGlobals.insert(load);
  why = a.checkBarriers();
  if (!why.empty()) return why;
  for (Loop* loop : a.li.getLoopsInPreorder()) {
    if (a.loopIsUniform(loop)) {
      facts.uniformLoops.push_back(loop->getHeader());
      continue;
    }
    for (BasicBlock* b : loop->blocks())
      for (Instruction& i : *b) facts.inVaryingLoop.insert(&i);
  }
  return "";
}

}  // namespace lanes
