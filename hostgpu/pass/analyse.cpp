// Which values may differ between a block's threads, and whether every barrier is met by
// all threads that have not returned. The sources of difference are the threadIdx.x reads,
// private memory and loads of memory the kernel itself may write; they spread through
// operands, through the joins after a branch that differs between threads, and out of loops
// that threads leave after different numbers of turns. A branch one side of which only
// leaves the kernel (an early return) joins nothing: threads that take it are masked off.
// Calls that stay calls are looked through: what they reach may not read threadIdx (the
// lanes never set it), meet a barrier or use atomics, and what they write counts as written
// by the kernel.
#include "lanes.h"

#include "llvm/ADT/PostOrderIterator.h"
#include "llvm/ADT/SetVector.h"
#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/CFG.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/PostDominators.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/CFG.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"

using namespace llvm;

namespace lanes {

bool isBarrier(const Function* callee) {
  return callee != nullptr && callee->getName() == "_ZN7hostgpu11syncthreadsEv";
}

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

bool onlyReturns(const BasicBlock& b) {
  const auto* ret = dyn_cast<ReturnInst>(b.getTerminator());
  return ret != nullptr && b.getFirstNonPHI() == ret &&
         (ret->getReturnValue() == nullptr || isa<Constant>(ret->getReturnValue()));
}

std::string readable(StringRef mangled) {
  std::string name = demangle(mangled.str());
  for (size_t k; (k = name.find("(anonymous namespace)::")) != std::string::npos;) name.erase(k, 23);
  // Without the parameters, when they are given.
  if (!name.empty() && name.back() == ')') {
    int depth = 0;
    for (size_t k = name.size(); k-- > 0;) {
      if (name[k] == ')') ++depth;
      if (name[k] == '(' && --depth == 0) {
        name.resize(k);
        break;
      }
    }
  }
  // Without the return type a template's instance is given with.
  size_t last = std::string::npos;
  int depth = 0;
  for (size_t k = 0; k < name.size(); ++k) {
    if (name[k] == '<' || name[k] == '(') ++depth;
    if (name[k] == '>' || name[k] == ')') --depth;
    if (name[k] == ' ' && depth == 0) last = k;
  }
  return last == std::string::npos ? name : name.substr(last + 1);
}

namespace {

using BlockSet = SmallPtrSet<BasicBlock*, 32>;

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

// Private memory a thread may have before the lanes refuse the kernel: the lanes keep it for
// every thread of the largest block (1024) on the worker's stack, 1 MiB at this budget.
constexpr uint64_t kPrivateBudget = 1024;

struct Analysis {
  Function& f;
  AAResults& aa;
  const TargetLibraryInfo& tli;
  Facts& facts;
  DominatorTree dt{f};
  PostDominatorTree pdt{f};
  LoopInfo li{dt};
  SmallVector<Instruction*, 16> writers;  // stores and calls that may write memory
  SetVector<BasicBlock*> barrierBlocks;
  // Functions the kernel's calls reach, in the order first met.
  SetVector<const Function*> callees;
  // Per branch that differs between threads, the blocks only some of the threads that
  // reached it go through: see regionOf().
  SmallVector<std::pair<BasicBlock*, BlockSet>, 8> regions;

  Analysis(Function& fn, AAResults& aliases, const TargetLibraryInfo& lib, Facts& out)
      : f(fn), aa(aliases), tli(lib), facts(out) {}

  bool isVarying(const Value* v) const { return facts.varying.count(v) != 0; }

  // A private array has no place of its own: it is placed where its life starts (its
  // declaration), else at a user that has a place.
  Refusal refuse(std::string why, const Instruction* at) {
    DebugLoc where = at != nullptr ? at->getDebugLoc() : DebugLoc();
    if (!where && at != nullptr)
      for (const User* u : at->users())
        if (const auto* i = dyn_cast<Instruction>(u); i != nullptr && i->getDebugLoc()) {
          const auto* marker = dyn_cast<IntrinsicInst>(i);
          if (!where || (marker != nullptr && marker->getIntrinsicID() == Intrinsic::lifetime_start))
            where = i->getDebugLoc();
        }
    return {std::move(why), where};
  }

  Refusal refuse(std::string why, DebugLoc where) { return {std::move(why), std::move(where)}; }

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

  // A global (a __device__ variable, say) the kernel and what it calls only read, and whose
  // address they do not pass on: nothing can write it during the launch. Launches are
  // synchronous, and the host runtime gives device code no other way to the variable's
  // address (there is no cudaGetSymbolAddress).
  bool onlyReadHere(const GlobalVariable* global) {
    if (global->isThreadLocal()) return false;
    SmallVector<const Value*, 8> work{global};
    while (!work.empty()) {
      const Value* v = work.pop_back_val();
      for (const User* u : v->users()) {
        // Host code and other kernels run before or after this launch, never during it.
        if (const auto* i = dyn_cast<Instruction>(u);
            i != nullptr && i->getFunction() != &f && !callees.contains(i->getFunction()))
          continue;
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

  // Follows a call into what it reaches. Only library functions LLVM knows (they neither
  // meet our barrier nor read threadIdx) may stay unseen.
  Refusal followCall(const CallBase& call) {
    const Function* callee = call.getCalledFunction();
    if (callee == nullptr) return refuse("an indirect call", &call);
    const std::string name = readable(callee->getName());
    SmallVector<const Function*, 8> work{callee};
    while (!work.empty()) {
      const Function* g = work.pop_back_val();
      if (g->isIntrinsic() || !callees.insert(g)) continue;
      if (g->isDeclaration()) {
        // A failed assert ends the program, on every path alike.
        LibFunc known;
        if ((tli.getLibFunc(*g, known) && tli.has(known)) || g->getName() == "__assert_fail") continue;
        return refuse("call to " + name + (g == callee ? "" : ", which calls " + readable(g->getName())) +
                          ", which the pass cannot see into",
                      &call);
      }
      for (const BasicBlock& b : *g)
        for (const Instruction& i : b) {
          if (isa<AtomicRMWInst, AtomicCmpXchgInst, FenceInst>(i))
            return refuse("call to " + name + ", which uses atomics", &call);
          const auto* inner = dyn_cast<CallBase>(&i);
          if (inner == nullptr) continue;
          if (isBarrier(inner->getCalledFunction()))
            return refuse("call to " + name + ", which reaches a barrier", &call);
          if (inner->getCalledFunction() == nullptr)
            return refuse("call to " + name + ", which makes an indirect call", &call);
          work.push_back(inner->getCalledFunction());
        }
    }
    return {};
  }

  // Why the kernel cannot be analysed, or nothing.
  Refusal collect() {
    ReversePostOrderTraversal<const Function*> rpo(&f);
    if (containsIrreducibleCFG<const BasicBlock*>(rpo, li))
      return refuse("irreducible control flow", DebugLoc());
    const DataLayout& layout = f.getParent()->getDataLayout();
    uint64_t privateBytes = 0;
    for (BasicBlock& b : f) {
      if (!isa<BranchInst, SwitchInst, ReturnInst, UnreachableInst>(b.getTerminator()))
        return refuse("unsupported terminator", b.getTerminator());
      for (Instruction& i : b) {
        if (auto* call = dyn_cast<CallBase>(&i)) {
          if (!isa<CallInst>(call)) return refuse("exception handling", call);
          if (isBarrier(call->getCalledFunction())) {
            facts.barriers.push_back(cast<CallInst>(call));
            barrierBlocks.insert(&b);
            continue;
          }
          if (Refusal why = followCall(*call)) return why;
          if (call->mayWriteToMemory()) writers.push_back(call);
        } else if (isa<StoreInst, AtomicRMWInst, AtomicCmpXchgInst, FenceInst>(&i)) {
          if (isa<AtomicRMWInst, AtomicCmpXchgInst, FenceInst>(&i)) return refuse("atomics", &i);
          writers.push_back(&i);
        } else if (auto* alloca = dyn_cast<AllocaInst>(&i)) {
          if (&b != &f.getEntryBlock() || !isa<ConstantInt>(alloca->getArraySize()))
            return refuse("variable-sized private array", alloca);
          privateBytes += *alloca->getAllocationSize(layout);
          if (privateBytes > kPrivateBudget)
            return refuse(
                "more than " + std::to_string(kPrivateBudget) + " bytes of private memory per thread",
                alloca);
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
            if (isa<ConstantExpr>(u)) return refuse("threadIdx used in a constant expression", DebugLoc());
            continue;
          }
          if (user->getFunction() != &f) {
            if (callees.contains(user->getFunction()))
              return refuse(
                  "a call reaches " + readable(user->getFunction()->getName()) + ", which reads threadIdx",
                  firstCallReaching(user->getFunction()));
            continue;
          }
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
            return refuse("threadIdx read other than by field", load);
          }
          if (auto* gep = dyn_cast<GetElementPtrInst>(user)) {
            APInt offset(64, 0);
            if (!gep->accumulateConstantOffset(layout, offset))
              return refuse("threadIdx indexed by a variable", gep);
            for (User* gu : gep->users()) {
              auto* load = dyn_cast<LoadInst>(gu);
              if (load == nullptr || !load->getType()->isIntegerTy(32) || offset.getZExtValue() > 8)
                return refuse("threadIdx used other than read", gep);
              if (offset == 0)
                facts.threadX.push_back(load);
              else
                facts.threadYZ.push_back(load);
            }
            continue;
          }
          return refuse("threadIdx used other than read", user);
        }
      }
    }
    // In the kernel's order, whatever order the uses were listed in.
    auto byPlace = [&](LoadInst* a, LoadInst* b) { return comesBefore(a, b); };
    sort(facts.threadX, byPlace);
    sort(facts.threadYZ, byPlace);
    return {};
  }

  bool comesBefore(const Instruction* a, const Instruction* b) {
    if (a->getParent() == b->getParent()) return a->comesBefore(b);
    return blockIndex(a->getParent()) < blockIndex(b->getParent());
  }

  unsigned blockIndex(const BasicBlock* b) {
    if (order.empty())
      for (const BasicBlock& x : f) order[&x] = order.size();
    return order.lookup(b);
  }
  DenseMap<const BasicBlock*, unsigned> order;

  // The first call of the kernel whose callees reach `g`, for a remark's place.
  const Instruction* firstCallReaching(const Function* g) {
    for (BasicBlock& b : f)
      for (Instruction& i : b)
        if (const auto* call = dyn_cast<CallBase>(&i);
            call != nullptr && call->getCalledFunction() != nullptr) {
          SetVector<const Function*> seen;
          SmallVector<const Function*, 8> work{call->getCalledFunction()};
          while (!work.empty()) {
            const Function* h = work.pop_back_val();
            if (h == g) return call;
            if (!seen.insert(h) || h->isDeclaration()) continue;
            for (const BasicBlock& hb : *h)
              for (const Instruction& hi : hb)
                if (const auto* inner = dyn_cast<CallBase>(&hi);
                    inner != nullptr && inner->getCalledFunction())
                  work.push_back(inner->getCalledFunction());
          }
        }
    return nullptr;
  }

  bool varyingBranch(BasicBlock& b) const {
    const Instruction* t = b.getTerminator();
    if (const auto* br = dyn_cast<BranchInst>(t)) return br->isConditional() && isVarying(br->getCondition());
    if (const auto* sw = dyn_cast<SwitchInst>(t)) return isVarying(sw->getCondition());
    return false;
  }

  BasicBlock* postOf(BasicBlock* b) {
    DomTreeNode* node = pdt.getNode(b);
    return node != nullptr && node->getIDom() != nullptr ? node->getIDom()->getBlock() : nullptr;
  }

  // Does one side of the branch at the end of `from` only leave the kernel, meeting the
  // other side nowhere but in blocks that just return? Then the index of that side.
  std::optional<unsigned> leavingSide(BasicBlock* from, SmallVectorImpl<BlockSet>& sides) {
    for (BasicBlock* s : successors(from)) sides.push_back(reach(s, nullptr));
    for (unsigned a = 0; a < sides.size(); ++a) {
      bool meets = false;
      for (unsigned b = 0; b < sides.size() && !meets; ++b) {
        if (a == b) continue;
        for (BasicBlock* x : sides[a])
          if (sides[b].count(x) != 0 && !onlyReturns(*x)) {
            meets = true;
            break;
          }
      }
      if (!meets) return a;
    }
    return std::nullopt;
  }

  // The blocks that only some of the threads reaching a branch that differs between them
  // go through: all blocks between the branch and the point that post-dominates it. After
  // an early return the threads of each side never meet those of the other again: the
  // threads of a side without a barrier are simply gone for the others, so the region is
  // what the sides without a barrier run (all sides when each has one).
  BlockSet regionOf(BasicBlock* from) {
    SmallVector<BlockSet, 2> sides;
    BlockSet region;
    if (leavingSide(from, sides)) {
      SmallVector<BlockSet, 2> own(sides.size());
      SmallVector<bool, 2> meetsBarrier(sides.size(), false);
      for (unsigned k = 0; k < sides.size(); ++k)
        for (BasicBlock* x : sides[k]) {
          if (onlyReturns(*x)) continue;
          own[k].insert(x);
          if (barrierBlocks.contains(x)) meetsBarrier[k] = true;
        }
      const bool everySide = all_of(meetsBarrier, [](bool b) { return b; });
      for (unsigned k = 0; k < sides.size(); ++k)
        if (!meetsBarrier[k] || everySide) region.insert(own[k].begin(), own[k].end());
      return region;
    }
    BasicBlock* post = postOf(from);
    for (BasicBlock* s : successors(from))
      for (BasicBlock* x : reach(s, post))
        if (x != post) region.insert(x);
    return region;
  }

  bool mark(const Value* v) { return facts.varying.insert(v).second; }

  // Do threads leave `loop` at different turns? When an exit's branch differs between
  // them, or an exit lies where only some of them go.
  bool leftAtDifferentTurns(Loop* loop) {
    SmallVector<BasicBlock*, 4> exiting;
    loop->getExitingBlocks(exiting);
    for (BasicBlock* e : exiting) {
      if (varyingBranch(*e)) return true;
      for (auto& [branch, region] : regions)
        if (loop->contains(branch) && region.count(e) != 0) return true;
    }
    return false;
  }

  void findRegions() {
    regions.clear();
    for (BasicBlock& b : f)
      if (varyingBranch(b)) regions.push_back({&b, regionOf(&b)});
  }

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
        if (!varyingBranch(b)) continue;
        BasicBlock* post = postOf(&b);
        DenseMap<BasicBlock*, unsigned> count;
        for (BasicBlock* s : successors(&b))
          for (BasicBlock* x : reach(s, post)) ++count[x];
        for (auto& [x, n] : count)
          if (n > 1)
            for (PHINode& phi : x->phis()) changed |= mark(&phi);
      }
      // Values leaving a loop that threads leave after different numbers of turns.
      findRegions();
      for (Loop* loop : li.getLoopsInPreorder()) {
        if (!leftAtDifferentTurns(loop)) continue;
        for (BasicBlock* b : loop->blocks())
          for (Instruction& i : *b)
            for (User* u : i.users())
              if (auto* ui = dyn_cast<Instruction>(u);
                  ui != nullptr && !loop->contains(ui->getParent()) && !isVarying(&i))
                changed |= mark(ui);
      }
    }
  }

  // Every barrier must be met by every thread still running: none may sit where only
  // some of the threads go, nor in a loop threads leave at different turns.
  Refusal checkBarriers() {
    for (BasicBlock* b : barrierBlocks)
      for (Loop* loop = li.getLoopFor(b); loop != nullptr; loop = loop->getParentLoop())
        if (leftAtDifferentTurns(loop))
          return refuse("a barrier in a loop whose turns differ between threads", barrierIn(b));
    for (auto& [branch, region] : regions)
      for (BasicBlock* b : barrierBlocks)
        if (region.count(b) != 0) return refuse("a barrier only some threads reach", barrierIn(b));
    return {};
  }

  const Instruction* barrierIn(BasicBlock* b) {
    for (CallInst* call : facts.barriers)
      if (call->getParent() == b) return call;
    return nullptr;
  }

  // The loops that are cut and the values that are kept once for the threads running
  // together. Threads waiting at the same cut are at the same turn of every loop around it
  // that is cut, as long as none can go round such a loop ahead of the others: a thread
  // that skips an inner loop only some threads enter stops at the outer loop's head, but
  // it has stored the next turn's values on its way. Where no barrier stops it before, the
  // values of that loop are kept per thread.
  void planLoops() {
    SmallPtrSet<Loop*, 8> cut;
    for (Loop* loop : li.getLoopsInPreorder())
      if (!leftAtDifferentTurns(loop)) cut.insert(loop);
    for (Loop* loop : li.getLoopsInPreorder()) {
      if (cut.count(loop) != 0) {
        facts.uniformLoops.push_back(loop->getHeader());
        continue;
      }
      for (BasicBlock* b : loop->blocks())
        for (Instruction& i : *b) facts.inVaryingLoop.insert(&i);
    }
    for (auto& [branch, region] : regions) {
      bool holdsCut = false;
      for (Loop* l : cut) holdsCut = holdsCut || region.count(l->getHeader()) != 0;
      if (!holdsCut) continue;
      Loop* around = li.getLoopFor(branch);
      while (around != nullptr && cut.count(around) == 0) around = around->getParentLoop();
      if (around == nullptr) continue;
      // Can a thread get from the branch round to the loop's head without a barrier?
      BlockSet seen;
      SmallVector<BasicBlock*, 16> work(succ_begin(branch), succ_end(branch));
      bool ahead = false;
      while (!work.empty() && !ahead) {
        BasicBlock* b = work.pop_back_val();
        // The head's values are stored on the way in, before any barrier in it.
        if (b == around->getHeader()) {
          ahead = true;
          break;
        }
        if (!around->contains(b) || barrierBlocks.contains(b)) continue;
        if (!seen.insert(b).second) continue;
        for (BasicBlock* s : successors(b)) work.push_back(s);
      }
      if (ahead)
        for (BasicBlock* b : around->blocks())
          for (Instruction& i : *b) facts.inVaryingLoop.insert(&i);
    }
  }
};

}  // namespace

Refusal analyse(Function& f, AAResults& aa, const TargetLibraryInfo& tli, Facts& facts) {
  if (f.arg_size() != 2 || !f.getReturnType()->isIntegerTy(32)) return {"not a block runner's signature", {}};
  Analysis a(f, aa, tli, facts);
  if (Refusal why = a.collect()) return why;
  a.propagate();
  for (BasicBlock& b : f)
    for (Instruction& i : b)
      if (auto* load = dyn_cast<LoadInst>(&i);
          load != nullptr && !load->isVolatile() &&
          isa<GlobalVariable>(getUnderlyingObject(load->getPointerOperand())) &&
          !a.isVarying(load->getPointerOperand()) && a.invariantLoad(load))
        facts.fixedGlobals.insert(load);
  a.findRegions();
  if (Refusal why = a.checkBarriers()) return why;
  a.planLoops();
  return {};
}

}  // namespace lanes
