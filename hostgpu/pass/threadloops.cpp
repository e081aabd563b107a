// The rewrite. The kernel is cut at its barriers and at the entries and exits of loops
// every thread leaves alike; each cut is a state a thread can wait in. Every piece of code
// between cuts becomes a loop over a chunk of the block's threads (as many as one vector
// holds) that runs the threads waiting at that piece's cut and records the cut each one
// reaches next. A small dispatcher then runs the chunk's lowest pending state: cuts inside
// a loop before the loop's head, the loop's head before what follows the loop, until every
// thread of the chunk has finished or waits at a barrier. When all chunks have, the barrier
// is released (the analysis has shown that all running threads wait at the same one).
// Values that live from one piece to another go into arrays with one slot per thread of
// the chunk, read at the top of a piece's loop and written at its end, so that they end
// up in registers; those read after a barrier are kept per thread of the block meanwhile.
// The kernel's private memory has a slot per thread of the block; threadIdx.x becomes the
// loop counter.
#include "lanes.h"

#include "llvm/ADT/MapVector.h"
#include "llvm/ADT/PostOrderIterator.h"
#include "llvm/Analysis/Loads.h"
#include "llvm/Analysis/LoopInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/IR/CFG.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/Instructions.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Support/raw_ostream.h"
#include "llvm/Transforms/Utils/BasicBlockUtils.h"
#include "llvm/Transforms/Utils/Cloning.h"
#include "llvm/Transforms/Utils/SSAUpdater.h"
#include "llvm/Transforms/Utils/ValueMapper.h"

using namespace llvm;

namespace lanes {
namespace {

constexpr uint64_t kMaxThreads = 1024;
constexpr uint32_t kBarrierBase = 1u << 20;  // barrier states sort after all others
constexpr uint32_t kDone = 0xffffffffu;

// How many threads run together: 16, one AVX-512 vector of floats, where the runner is
// built for AVX-512 and has 32 vector registers; else 8, so that what the threads carry
// still fits the 16 registers (one AVX vector, two SSE ones; fewer measured no faster).
uint32_t chunkFor(const Function& f) {
  return f.getFnAttribute("target-features").getValueAsString().contains("+avx512f") ? 16 : 8;
}

struct Cut {
  BasicBlock* block;  // empty block; the thread waits on its way out of it
  bool barrier;
  uint32_t state = 0;
};

// Cuts every barrier call out into an empty block of its own.
void isolateBarriers(const Facts& facts, SmallVectorImpl<Cut>& cuts) {
  for (CallInst* call : facts.barriers) {
    BasicBlock* at = SplitBlock(call->getParent(), call);
    SplitBlock(at, call->getNextNode());
    call->eraseFromParent();
    cuts.push_back({at, true});
  }
}

// Cuts at the head of each loop all threads leave alike (its phis stay above the cut)
// and on each edge out of it.
void cutUniformLoops(Function& f, const Facts& facts, SmallVectorImpl<Cut>& cuts) {
  DominatorTree dt(f);
  LoopInfo li(dt);
  SmallVector<std::pair<BasicBlock*, BasicBlock*>, 8> exits;
  for (BasicBlock* header : facts.uniformLoops) {
    Loop* loop = li.getLoopFor(header);
    SmallVector<Loop::Edge, 4> edges;
    loop->getExitEdges(edges);
    for (auto& e : edges)
      exits.emplace_back(const_cast<BasicBlock*>(e.first), const_cast<BasicBlock*>(e.second));
  }
  for (auto& [from, to] : exits) {
    BasicBlock* cut = SplitEdge(from, to);
    cuts.push_back({cut, false});
  }
  for (BasicBlock* header : facts.uniformLoops) {
    SplitBlock(header, header->getFirstNonPHI());
    cuts.push_back({header, false});
  }
}

// The order states run in when several are pending: reverse post-order, but a loop's
// head after everything inside the loop.
void orderBlocks(Function& f, DenseMap<BasicBlock*, uint32_t>& rank) {
  DominatorTree dt(f);
  LoopInfo li(dt);
  ReversePostOrderTraversal<Function*> rpo(&f);
  SmallVector<BasicBlock*, 64> order(rpo.begin(), rpo.end());
  uint32_t next = 0;
  std::function<void(Loop*)> emit = [&](Loop* loop) {
    for (BasicBlock* b : order) {
      Loop* inner = li.getLoopFor(b);
      if (loop != nullptr && (inner == nullptr || !loop->contains(inner))) continue;
      if (inner != loop) {
        while (inner->getParentLoop() != loop) inner = inner->getParentLoop();
        if (b == inner->getHeader()) emit(inner);
        continue;
      }
      if (loop != nullptr && b == loop->getHeader()) continue;
      rank[b] = next++;
    }
    if (loop != nullptr) rank[loop->getHeader()] = next++;
  };
  emit(nullptr);
}

// A read of blockIdx, blockDim or gridDim (not threadIdx, which the loops replace).
bool isBuiltinRead(LoadInst* load, const Facts& facts) {
  if (is_contained(facts.threadX, load)) return false;
  const GlobalVariable* builtin = builtinOf(getUnderlyingObject(load->getPointerOperand()));
  return builtin != nullptr && builtin->getName() != "threadIdx";
}

bool isCut(const DenseMap<BasicBlock*, Cut*>& cutOf, BasicBlock* b) { return cutOf.count(b) != 0; }

// Where the value of `def` is read after a cut: those uses go through memory. Phis on a cut
// block become stores on the incoming edges first, all of a block's phis as one parallel
// copy: every incoming value is read before any of them is stored (a phi may carry
// another's value round the loop, `a = b; b = a`).
void demoteAcrossCuts(Function& f, ArrayRef<Cut> cuts, const DenseMap<BasicBlock*, Cut*>& cutOf,
                      BasicBlock* head, const Facts& facts, SmallVectorImpl<LoadInst*>& threadX,
                      SmallPtrSetImpl<const Value*>& uniformSlots, SmallPtrSetImpl<AllocaInst*>& slots) {
  IRBuilder<> entry(head, head->begin());
  auto readAt = [](Use& u) {
    auto* user = cast<Instruction>(u.getUser());
    if (auto* p = dyn_cast<PHINode>(user)) return p->getIncomingBlock(u)->getTerminator();
    return user;
  };
  // A store for an edge belongs on that edge: at the end of a block that also leaves by
  // another edge (a loop's latch that also exits) it would overwrite the value the way out
  // still reads.
  for (const Cut& cut : cuts) {
    if (cut.block->phis().empty()) continue;
    SmallVector<BasicBlock*, 4> from(predecessors(cut.block));
    for (BasicBlock* p : from)
      if (p->getTerminator()->getNumSuccessors() > 1) SplitEdge(p, cut.block);
  }
  SmallVector<std::pair<PHINode*, AllocaInst*>, 16> demoted;
  for (const Cut& cut : cuts)
    for (PHINode& phi : cut.block->phis()) {
      AllocaInst* slot = entry.CreateAlloca(phi.getType(), nullptr, phi.getName() + ".slot");
      slots.insert(slot);
      if (facts.varying.count(&phi) == 0 && facts.inVaryingLoop.count(&phi) == 0) uniformSlots.insert(slot);
      demoted.push_back({&phi, slot});
    }
  // First the reads, each just before its use (for a phi, at the end of the edge's block)...
  for (auto& [phi, slot] : demoted) {
    SmallVector<Use*, 8> uses;
    for (Use& u : phi->uses()) uses.push_back(&u);
    for (Use* u : uses) u->set(new LoadInst(phi->getType(), slot, phi->getName() + ".reload", readAt(*u)));
  }
  // ...then the stores, after every read at the ends of the edges' blocks.
  for (auto& [phi, slot] : demoted)
    for (unsigned k = 0; k < phi->getNumIncomingValues(); ++k)
      new StoreInst(phi->getIncomingValue(k), slot, phi->getIncomingBlock(k)->getTerminator());
  for (auto& [phi, slot] : demoted) phi->eraseFromParent();
  // Blocks reachable from a definition's block after passing a cut, without passing the
  // definition again.
  DenseMap<BasicBlock*, SmallPtrSet<BasicBlock*, 32>> afterCut;
  auto crossed = [&](BasicBlock* def) -> SmallPtrSet<BasicBlock*, 32>& {
    auto found = afterCut.find(def);
    if (found != afterCut.end()) return found->second;
    SmallPtrSet<BasicBlock*, 32>& out = afterCut[def];
    SmallPtrSet<BasicBlock*, 32> seen[2];
    SmallVector<std::pair<BasicBlock*, bool>, 32> work;
    for (BasicBlock* s : successors(def)) work.push_back({s, isCut(cutOf, def)});
    while (!work.empty()) {
      auto [b, c] = work.pop_back_val();
      if (b == def || !seen[c].insert(b).second) continue;
      if (c) out.insert(b);
      for (BasicBlock* s : successors(b)) work.push_back({s, c || isCut(cutOf, b)});
    }
    return out;
  };
  // Values computed from the thread's index and block-wide values alone are computed
  // again where they are needed rather than kept: no slot, and the vectoriser still sees
  // how they depend on the thread.
  DenseMap<const Value*, bool> cheap;
  std::function<bool(const Value*)> recomputable = [&](const Value* v) -> bool {
    // A private array's address is one too: each piece has its own for the thread.
    if (isa<Constant>(v) || isa<Argument>(v) || isa<AllocaInst>(v)) return true;
    const auto* i = dyn_cast<Instruction>(v);
    if (i == nullptr) return false;
    if (i->getParent() == head) return true;
    auto found = cheap.find(v);
    if (found != cheap.end()) return found->second;
    cheap[v] = false;
    bool ok = false;
    if (const auto* load = dyn_cast<LoadInst>(i))
      ok = is_contained(threadX, load);
    else if (!isa<PHINode>(i) && !i->mayReadOrWriteMemory() && !i->isTerminator() &&
             isSafeToSpeculativelyExecute(i))
      ok = all_of(i->operands(), [&](const Use& op) { return recomputable(op.get()); });
    cheap[v] = ok;
    return ok;
  };
  std::function<Value*(Value*, Instruction*)> recompute = [&](Value* v, Instruction* before) -> Value* {
    auto* i = dyn_cast<Instruction>(v);
    if (i == nullptr || i->getParent() == head || isa<AllocaInst>(i)) return v;
    Instruction* copy = i->clone();
    copy->setName(i->getName() + ".again");
    copy->insertBefore(before);
    for (Use& op : copy->operands()) op.set(recompute(op.get(), copy));
    if (auto* load = dyn_cast<LoadInst>(copy)) threadX.push_back(load);
    return copy;
  };

  SmallVector<Instruction*, 64> defs;
  for (BasicBlock& b : f)
    for (Instruction& i : b)
      if (!i.getType()->isVoidTy() && !isa<AllocaInst>(i)) defs.push_back(&i);
  for (Instruction* def : defs) {
    BasicBlock* home = def->getParent();
    if (home == head) continue;
    SmallVector<Use*, 8> far;
    for (Use& u : def->uses()) {
      auto* user = cast<Instruction>(u.getUser());
      BasicBlock* at = user->getParent();
      if (auto* p = dyn_cast<PHINode>(user)) at = p->getIncomingBlock(u);
      if (at == home && !isa<PHINode>(user)) continue;
      if (crossed(home).count(at) != 0) far.push_back(&u);
    }
    if (far.empty()) continue;
    if (recomputable(def)) {
      for (Use* u : far) {
        auto* user = cast<Instruction>(u->getUser());
        Instruction* before = user;
        if (auto* p = dyn_cast<PHINode>(user)) before = p->getIncomingBlock(*u)->getTerminator();
        u->set(recompute(def, before));
      }
      continue;
    }
    AllocaInst* slot = entry.CreateAlloca(def->getType(), nullptr, def->getName() + ".slot");
    slots.insert(slot);
    if (facts.varying.count(def) == 0 && facts.inVaryingLoop.count(def) == 0) uniformSlots.insert(slot);
    Instruction* after = isa<PHINode>(def) ? &*home->getFirstInsertionPt() : def->getNextNode();
    new StoreInst(def, slot, after);
    for (Use* u : far) {
      auto* user = cast<Instruction>(u->getUser());
      Instruction* before = user;
      if (auto* p = dyn_cast<PHINode>(user)) before = p->getIncomingBlock(*u)->getTerminator();
      u->set(new LoadInst(def->getType(), slot, def->getName() + ".reload", before));
    }
  }
}

// Moves into `head` (before `end`) the instructions whose value is the same for every
// thread all through the runner and that may run unconditionally.
void hoistInvariants(Function& f, BasicBlock* head, Instruction* end, const Facts& facts) {
  const DataLayout& layout = f.getParent()->getDataLayout();
  SmallPtrSet<const Value*, 32> invariant;
  auto known = [&](const Value* v) {
    return isa<Constant>(v) || isa<Argument>(v) || invariant.count(v) != 0;
  };
  ReversePostOrderTraversal<Function*> rpo(&f);
  for (BasicBlock* b : rpo) {
    if (b == head) continue;
    for (Instruction& i : make_early_inc_range(*b)) {
      bool move = false;
      if (auto* call = dyn_cast<IntrinsicInst>(&i))
        move = call->getIntrinsicID() == Intrinsic::threadlocal_address &&
               isa<GlobalVariable>(call->getArgOperand(0));
      else if (auto* load = dyn_cast<LoadInst>(&i))
        // A global's load leaves its guard only where it cannot fault (c_table[which] under
        // `which < 16` may not); the argument block and the built-ins are always there.
        move = !load->isVolatile() && known(load->getPointerOperand()) &&
               (getUnderlyingObject(load->getPointerOperand()) == f.getArg(0) || isBuiltinRead(load, facts) ||
                (facts.fixedGlobals.count(load) != 0 &&
                 isDereferenceableAndAlignedPointer(load->getPointerOperand(), load->getType(),
                                                    load->getAlign(), layout)));
      else if (!isa<PHINode>(i) && !i.mayReadOrWriteMemory() && isSafeToSpeculativelyExecute(&i) &&
               !i.isTerminator())
        move = all_of(i.operands(), [&](const Use& op) { return known(op.get()); });
      if (move) {
        i.moveBefore(end);
        invariant.insert(&i);
      }
    }
  }
}

// The field a load reads from a built-in ("blockDim.x" and so on), or "".
std::string builtinField(const Value* v) {
  const auto* load = dyn_cast<LoadInst>(v);
  const GlobalVariable* builtin = load != nullptr ? builtinOf(load->getPointerOperand()) : nullptr;
  return builtin == nullptr ? "" : builtin->getName().str() + ".x";
}

// blockIdx.x * blockDim.x + threadIdx.x, the thread's index in the grid, cannot wrap: the
// runtime runs the lanes only for grids of at most INT_MAX threads. Saying so lets the
// vectoriser see that neighbouring threads touch neighbouring elements.
void markGlobalIndex(const Facts& facts) {
  for (LoadInst* x : facts.threadX)
    for (User* u : x->users()) {
      auto* add = dyn_cast<BinaryOperator>(u);
      if (add == nullptr || add->getOpcode() != Instruction::Add) continue;
      auto* base = dyn_cast<BinaryOperator>(add->getOperand(add->getOperand(0) == x ? 1 : 0));
      if (base == nullptr || base->getOpcode() != Instruction::Mul) continue;
      const std::string a = builtinField(base->getOperand(0)), b = builtinField(base->getOperand(1));
      if (!((a == "blockIdx.x" && b == "blockDim.x") || (a == "blockDim.x" && b == "blockIdx.x"))) continue;
      for (BinaryOperator* op : {base, add}) {
        op->setHasNoSignedWrap(true);
        op->setHasNoUnsignedWrap(true);
      }
    }
}

// Does the piece loop inside itself (a loop threads leave at different turns)? Then its
// thread loop is not innermost and the vectoriser cannot take it.
bool hasCycle(BasicBlock* start, const SmallPtrSetImpl<BasicBlock*>& piece) {
  SmallPtrSet<BasicBlock*, 32> done, onPath;
  std::function<bool(BasicBlock*)> visit = [&](BasicBlock* b) {
    if (onPath.count(b) != 0) return true;
    if (!done.insert(b).second) return false;
    onPath.insert(b);
    for (BasicBlock* s : successors(b))
      if (piece.count(s) != 0 && visit(s)) return true;
    onPath.erase(b);
    return false;
  };
  return visit(start);
}

// A value of a plain type as the integer of its size (at least a byte), and back.
Value* toBits(IRBuilder<>& at, Value* v, Type* bits) {
  if (v->getType()->isPointerTy()) return at.CreatePtrToInt(v, bits);
  if (!v->getType()->isIntegerTy()) return at.CreateBitCast(v, bits);
  return at.CreateZExtOrBitCast(v, bits);
}

Value* fromBits(IRBuilder<>& at, Value* v, Type* type) {
  if (type->isPointerTy()) return at.CreateIntToPtr(v, type);
  if (!type->isIntegerTy()) return at.CreateBitCast(v, type);
  return at.CreateTruncOrBitCast(v, type);
}

// Marks `back` as the back edge of a thread loop whose turns are independent (the accesses
// in `group`); asks for it to be vectorised, `width` threads per vector when not 0.
void markThreadLoop(BranchInst* back, MDNode* group, bool vectorise, uint32_t width) {
  LLVMContext& ctx = back->getContext();
  auto hint = [&](StringRef name, Metadata* value) {
    return MDNode::get(ctx, {MDString::get(ctx, name), value});
  };
  SmallVector<Metadata*, 4> hints{nullptr, hint("llvm.loop.parallel_accesses", group)};
  if (vectorise) {
    hints.push_back(hint("llvm.loop.vectorize.enable", ConstantAsMetadata::get(ConstantInt::getTrue(ctx))));
    if (width != 0)
      hints.push_back(hint("llvm.loop.vectorize.width",
                           ConstantAsMetadata::get(ConstantInt::get(Type::getInt32Ty(ctx), width))));
  }
  MDNode* loopId = MDNode::getDistinct(ctx, hints);
  loopId->replaceOperandWith(0, loopId);
  back->setMetadata(LLVMContext::MD_loop, loopId);
}

// Everything in `blocks` that touches memory joins the access group, so the vectoriser
// may treat the threads' iterations as independent.
void tagAccesses(ArrayRef<BasicBlock*> blocks, MDNode* group) {
  for (BasicBlock* b : blocks)
    for (Instruction& i : *b)
      if (i.mayReadOrWriteMemory()) i.setMetadata(LLVMContext::MD_access_group, group);
}

// A kernel that starts `if (blockIdx.x * blockDim.x + threadIdx.x >= n) return;`, n the
// same for the whole block: the threads that go on are the first ones up to a bound, so the
// thread loop can stop there instead of testing each thread, and its body needs no mask.
// Only the global index the runtime keeps from wrapping qualifies (see markGlobalIndex).
struct EarlyExit {
  ICmpInst* test = nullptr;
  bool goOn = false;  // the test's value for the threads that go on
  Value* base = nullptr;
  Value* bound = nullptr;
  bool inclusive = false;  // the threads going on are those with index <= bound
  bool isSigned = false;
  // Branches on the way that the whole block takes alike, with the successor that leaves.
  SmallVector<std::pair<BranchInst*, unsigned>, 2> gates;
  BranchInst* branch = nullptr;
};

EarlyExit findEarlyExit(BasicBlock* start, BasicBlock* head, ArrayRef<LoadInst*> threadX) {
  EarlyExit none;
  auto fixed = [&](const Value* v) {
    if (isa<Constant>(v) || isa<Argument>(v)) return true;
    const auto* def = dyn_cast<Instruction>(v);
    return def != nullptr && def->getParent() == head;
  };
  auto globalIndex = [&](Value* v) -> Value* {
    auto* add = dyn_cast<BinaryOperator>(v);
    if (add == nullptr || add->getOpcode() != Instruction::Add || !add->hasNoSignedWrap() ||
        !add->hasNoUnsignedWrap())
      return nullptr;
    for (unsigned k = 0; k < 2; ++k) {
      auto* x = dyn_cast<LoadInst>(add->getOperand(k));
      auto* base = dyn_cast<BinaryOperator>(add->getOperand(1 - k));
      if (x != nullptr && is_contained(threadX, x) && base != nullptr &&
          base->getOpcode() == Instruction::Mul && base->hasNoUnsignedWrap() && fixed(base))
        return base;
    }
    return nullptr;
  };
  // Up to the test, past branches the whole block takes alike; whoever leaves on the way
  // must have done nothing anyone could see.
  SmallPtrSet<BasicBlock*, 8> seen;
  SmallVector<std::pair<BranchInst*, unsigned>, 2> gates;
  for (BasicBlock* at = start; seen.insert(at).second;) {
    for (Instruction& i : *at)
      if (!i.isTerminator() && (i.mayWriteToMemory() || i.mayThrow() || !i.willReturn())) return none;
    auto* br = dyn_cast<BranchInst>(at->getTerminator());
    if (br == nullptr) return none;
    if (!br->isConditional()) {
      at = br->getSuccessor(0);
      continue;
    }
    int leave = onlyReturns(*br->getSuccessor(0)) ? 0 : onlyReturns(*br->getSuccessor(1)) ? 1 : -1;
    if (leave < 0 || onlyReturns(*br->getSuccessor(1 - leave))) return none;
    if (fixed(br->getCondition())) {
      gates.push_back({br, unsigned(leave)});
      at = br->getSuccessor(1 - leave);
      continue;
    }
    auto* test = dyn_cast<ICmpInst>(br->getCondition());
    if (test == nullptr) return none;
    const bool goOn = leave == 1;
    ICmpInst::Predicate pred = test->getPredicate();
    Value* base = globalIndex(test->getOperand(0));
    Value* bound = test->getOperand(1);
    if (base == nullptr) {
      base = globalIndex(test->getOperand(1));
      bound = test->getOperand(0);
      pred = ICmpInst::getSwappedPredicate(pred);
    }
    if (base == nullptr || !fixed(bound)) return none;
    // As a test the threads that go on pass: index < bound or index <= bound.
    if (!goOn) pred = ICmpInst::getInversePredicate(pred);
    EarlyExit found;
    switch (pred) {
      case ICmpInst::ICMP_SLT:
        found.isSigned = true;
        break;
      case ICmpInst::ICMP_SLE:
        found.isSigned = true;
        found.inclusive = true;
        break;
      case ICmpInst::ICMP_ULT:
        break;
      case ICmpInst::ICMP_ULE:
        found.inclusive = true;
        break;
      default:
        return none;
    }
    found.test = test;
    found.goOn = goOn;
    found.base = base;
    found.bound = bound;
    found.gates = gates;
    found.branch = br;
    return found;
  }
  return none;
}

// One piece of code per state: the entry and each cut; its blocks are those reachable
// from its start without passing a cut.
struct Piece {
  uint32_t state;
  BasicBlock* start;
  SmallVector<BasicBlock*, 32> blocks;
  SmallPtrSet<BasicBlock*, 32> inPiece;
  SmallVector<LoadInst*, 8> preloads;
};
// How each carried value is kept. A uniform one of a plain type, stored at most once by
// any piece, is one value for the lanes running together; the threads that store it
// all store the same, and the thread loop hands it out as a reduction. A lane slot
// holds what differs between threads (and a uniform value some piece reads after
// storing it).
struct Carried {
  AllocaInst* slot;
  Type* type;
  AllocaInst* lanes = nullptr;       // [chunk x type]: one per lane of the running chunk
  AllocaInst* blockLanes = nullptr;  // [kMaxThreads x type]: kept while the block waits at a barrier
  AllocaInst* here = nullptr;        // the uniform value for the running chunk
  AllocaInst* blockHere = nullptr;   // [kMaxThreads / chunk x type]: kept per chunk at a barrier
  Type* bits = nullptr;              // the integer the reduction carries it as
};
// The rewrite, phase by phase; each phase takes what the ones before it planned. The
// analysis's facts are read, never changed: what the rewrite learns on its way (the
// threadIdx.x reads it recomputes, the slots that hold uniform values) it keeps here.
class ThreadLoops {
 public:
  ThreadLoops(Function& fn, const Facts& known)
      : f(fn),
        facts(known),
        ctx(fn.getContext()),
        b(fn.getContext()),
        together(chunkFor(fn)),
        i32(Type::getInt32Ty(ctx)),
        i64(Type::getInt64Ty(ctx)),
        threadX(known.threadX.begin(), known.threadX.end()) {}

  void run() {
    makeEntry();
    planPieces();
    checkPieces();
    planStorage();
    checkStorage();
    buildDispatcher();
    for (Piece& piece : pieces) buildThreadLoop(piece);
    removeOriginal();
  }

 private:
  // The block-wide entry and what it holds.
  void makeEntry();
  // Cuts the kernel, carries values across the cuts through slots, numbers the states and
  // finds each state's piece of code.
  void planPieces();
  // How each carried value and the private memory are kept.
  void planStorage();
  // The entry's test of the width, and the loop over chunks that runs the pending state.
  void buildDispatcher();
  // The loop over the threads that runs one piece.
  void buildThreadLoop(Piece& piece);
  // The thread's own code, now that only the copies in the thread loops run.
  void removeOriginal();
  // What the phases hand on, checked where the plugin is built with LANES_CHECK_INVARIANTS
  // (the pass's tests build it so).
  void checkPieces() const;
  void checkStorage() const;

  Function& f;
  const Facts& facts;
  LLVMContext& ctx;
  IRBuilder<> b;
  const uint32_t together;
  Type* const i32;
  Type* const i64;
  SmallVector<LoadInst*, 16> threadX;  // the analysis's, and the reads recomputed after a cut
  SmallPtrSet<const Value*, 16> uniformSlots;

  // makeEntry
  BasicBlock* oldEntry = nullptr;
  BasicBlock* head = nullptr;
  BranchInst* headEnd = nullptr;
  // planPieces
  SmallVector<Cut, 16> cuts;
  DenseMap<BasicBlock*, BasicBlock*> resume;  // where a thread waiting at a cut goes on
  DenseMap<BasicBlock*, Cut*> cutOf;
  SmallPtrSet<AllocaInst*, 16> slots;  // the carried values' slots
  SmallVector<BasicBlock*, 64> original;
  SmallPtrSet<BasicBlock*, 32> originalSet;
  uint32_t entryState = 0;
  bool chunked = false;
  bool barriers = false;
  SmallVector<Piece, 16> pieces;
  // planStorage
  SmallVector<Carried, 16> carried;
  DenseMap<const Value*, Carried*> carriedOf;
  SmallVector<std::pair<AllocaInst*, AllocaInst*>, 32> perThread;  // private memory and its array
  AllocaInst* states = nullptr;
  AllocaInst* blockStates = nullptr;
  // buildDispatcher
  Value* width = nullptr;
  Value* widthWide = nullptr;
  BasicBlock* ret = nullptr;
  BasicBlock* init = nullptr;
  BasicBlock* dispatch = nullptr;
  PHINode* pending = nullptr;
  BasicBlock* chunkEnd = nullptr;
  PHINode* chunkLast = nullptr;
  Value* base = nullptr;
  SwitchInst* pick = nullptr;
  EarlyExit early;
};

void ThreadLoops::makeEntry() {
  // Built-in reads other than threadIdx.x are constants for one-dimensional blocks.
  for (LoadInst* load : facts.threadYZ) {
    load->replaceAllUsesWith(ConstantInt::get(load->getType(), 0));
    load->eraseFromParent();
  }

  // A new entry, run once per block, holds what is the same all through the runner: the
  // addresses of the thread-local built-ins and of __shared__ storage, the arguments, and
  // what is computed from them alone. Kept out of the thread loops, such values need no
  // per-thread slots, and the vectoriser sees them as the scalars they are.
  oldEntry = &f.getEntryBlock();
  head = BasicBlock::Create(ctx, "lanes.entry", &f, oldEntry);
  headEnd = BranchInst::Create(oldEntry, head);
  hoistInvariants(f, head, headEnd, facts);

  markGlobalIndex(facts);
}

void ThreadLoops::planPieces() {
  isolateBarriers(facts, cuts);
  cutUniformLoops(f, facts, cuts);
  // A fresh block after each cut is where a waiting thread resumes.
  for (Cut& c : cuts) resume[c.block] = SplitEdge(c.block, c.block->getSingleSuccessor());
  for (Cut& c : cuts) cutOf[c.block] = &c;

  demoteAcrossCuts(f, cuts, cutOf, head, facts, threadX, uniformSlots, slots);
  for (BasicBlock& bb : f) {
    if (&bb == head) continue;
    original.push_back(&bb);
    originalSet.insert(&bb);
  }

  DenseMap<BasicBlock*, uint32_t> rank;
  orderBlocks(f, rank);
  entryState = rank[oldEntry];
  for (Cut& c : cuts) c.state = rank[c.block] + (c.barrier ? kBarrierBase : 0);

  chunked = !cuts.empty();
  barriers = any_of(cuts, [](const Cut& c) { return c.barrier; });

  // One piece of code per state: the entry and each cut; its blocks are those reachable
  // from its start without passing a cut.
  pieces.push_back({entryState, oldEntry, {}, {}, {}});
  for (Cut& c : cuts) pieces.push_back({c.state, resume[c.block], {}, {}, {}});
  for (Piece& p : pieces) {
    SmallVector<BasicBlock*, 16> work{p.start};
    while (!work.empty()) {
      BasicBlock* x = work.pop_back_val();
      if (isCut(cutOf, x) || !p.inPiece.insert(x).second) continue;
      p.blocks.push_back(x);
      for (BasicBlock* s : successors(x)) work.push_back(s);
    }
    // A uniform value carried into the piece is read once, before its thread loop: the
    // vectoriser then sees it as the scalar it is (a tile index, say, rather than a gather
    // of sixteen equal ones). Only loads that no store of the piece can precede qualify:
    // they all read the value from before the piece.
    DenseMap<Value*, SmallVector<Instruction*, 4>> storesOf;
    for (BasicBlock* x : p.blocks)
      for (Instruction& i : *x)
        if (auto* store = dyn_cast<StoreInst>(&i);
            store != nullptr && uniformSlots.count(store->getPointerOperand()) != 0)
          storesOf[store->getPointerOperand()].push_back(store);
    auto reachedBy = [&](Instruction* from, Instruction* to) {
      if (from->getParent() == to->getParent() && from->comesBefore(to)) return true;
      SmallPtrSet<BasicBlock*, 32> seen;
      SmallVector<BasicBlock*, 16> next(succ_begin(from->getParent()), succ_end(from->getParent()));
      while (!next.empty()) {
        BasicBlock* x = next.pop_back_val();
        if (p.inPiece.count(x) == 0 || !seen.insert(x).second) continue;
        if (x == to->getParent()) return true;
        for (BasicBlock* s : successors(x)) next.push_back(s);
      }
      return false;
    };
    for (BasicBlock* x : p.blocks)
      for (Instruction& i : *x)
        if (auto* load = dyn_cast<LoadInst>(&i);
            load != nullptr && uniformSlots.count(load->getPointerOperand()) != 0 &&
            none_of(storesOf.lookup(load->getPointerOperand()),
                    [&](Instruction* st) { return reachedBy(st, load); }))
          p.preloads.push_back(load);
  }
}

void ThreadLoops::planStorage() {
  // The kernel's private memory, before the arrays below join it in the entry.
  SmallVector<AllocaInst*, 32> privateMemory;
  for (BasicBlock* x : {head, oldEntry})
    for (Instruction& i : *x)
      if (auto* alloca = dyn_cast<AllocaInst>(&i); alloca != nullptr && slots.count(alloca) == 0)
        privateMemory.push_back(alloca);
  headEnd->eraseFromParent();
  b.SetInsertPoint(head);
  if (chunked) {
    const DataLayout& layout = f.getParent()->getDataLayout();
    for (Instruction& i : *head)
      if (auto* slot = dyn_cast<AllocaInst>(&i); slot != nullptr && slots.count(slot) != 0)
        carried.push_back({slot, slot->getAllocatedType()});
    // Is the slot read after some barrier before it is written again? Only such values
    // must be kept per thread of the block while it waits; the rest live in a chunk's run.
    auto liveAtBarrier = [&](AllocaInst* slot) {
      for (Cut& cut : cuts) {
        if (!cut.barrier) continue;
        SmallPtrSet<BasicBlock*, 32> seen;
        SmallVector<BasicBlock*, 16> work{resume[cut.block]};
        while (!work.empty()) {
          BasicBlock* x = work.pop_back_val();
          if (!seen.insert(x).second) continue;
          bool written = false;
          for (Instruction& i : *x) {
            if (auto* load = dyn_cast<LoadInst>(&i); load != nullptr && load->getPointerOperand() == slot)
              return true;
            if (auto* st = dyn_cast<StoreInst>(&i); st != nullptr && st->getPointerOperand() == slot) {
              written = true;
              break;
            }
          }
          if (!written)
            for (BasicBlock* next : successors(x)) work.push_back(next);
        }
      }
      return false;
    };
    for (Carried& c : carried) {
      const bool waits = barriers && liveAtBarrier(c.slot);
      bool scalar = uniformSlots.count(c.slot) != 0 &&
                    (c.type->isIntegerTy() || c.type->isFloatingPointTy() || c.type->isPointerTy());
      bool lanes = !scalar;
      for (Piece& p : pieces) {
        unsigned stores = 0;
        for (BasicBlock* x : p.blocks)
          for (Instruction& i : *x) {
            if (auto* store = dyn_cast<StoreInst>(&i);
                store != nullptr && store->getPointerOperand() == c.slot)
              ++stores;
            if (auto* load = dyn_cast<LoadInst>(&i);
                load != nullptr && load->getPointerOperand() == c.slot && !is_contained(p.preloads, load))
              lanes = true;
          }
        if (stores > 1) scalar = false;
      }
      lanes = lanes || !scalar;
      if (scalar) {
        c.here = b.CreateAlloca(c.type, nullptr, c.slot->getName() + ".here");
        const unsigned size = layout.getTypeSizeInBits(c.type);
        c.bits = Type::getIntNTy(ctx, std::max(8u, size));
        if (waits)
          c.blockHere = b.CreateAlloca(ArrayType::get(c.type, kMaxThreads / together), nullptr,
                                       c.slot->getName() + ".chunks");
      }
      if (lanes) {
        c.lanes = b.CreateAlloca(ArrayType::get(c.type, together), nullptr, c.slot->getName() + ".lanes");
        c.lanes->setAlignment(Align(64));
        if (waits) {
          c.blockLanes =
              b.CreateAlloca(ArrayType::get(c.type, kMaxThreads), nullptr, c.slot->getName() + ".block");
          c.blockLanes->setAlignment(Align(64));
        }
      }
    }
    for (Carried& c : carried) carriedOf[c.slot] = &c;
    // Loads of a value no lane slot holds are all read before the thread loops.
    for (Piece& p : pieces)
      erase_if(p.preloads,
               [&](LoadInst* load) { return carriedOf[load->getPointerOperand()]->here == nullptr; });
  }

  for (AllocaInst* alloca : privateMemory) {
    // Private memory: an array with one element per thread of the block. Out of the block
    // that is about to be copied; replaced by array slots in the copies.
    alloca->moveBefore(*head, head->end());
    Type* element = alloca->getAllocatedType();
    const uint64_t count = cast<ConstantInt>(alloca->getArraySize())->getZExtValue();
    if (count != 1) element = ArrayType::get(element, count);
    AllocaInst* array =
        b.CreateAlloca(ArrayType::get(element, kMaxThreads), nullptr, alloca->getName() + ".lanes");
    array->setAlignment(std::max(alloca->getAlign(), Align(64)));
    perThread.push_back({alloca, array});
  }
  // Lifetime markers name the private allocas, which are about to become array slots.
  for (auto& [alloca, array] : perThread)
    for (User* u : make_early_inc_range(alloca->users()))
      if (auto* marker = dyn_cast<IntrinsicInst>(u); marker != nullptr && marker->isLifetimeStartOrEnd())
        marker->eraseFromParent();
  b.SetInsertPoint(head);
  if (chunked) {
    states = b.CreateAlloca(ArrayType::get(i32, together), nullptr, "lanes.state");
    states->setAlignment(Align(64));
    if (barriers) {
      blockStates = b.CreateAlloca(ArrayType::get(i32, kMaxThreads), nullptr, "lanes.blockstate");
      blockStates->setAlignment(Align(64));
    }
  }
}

void ThreadLoops::buildDispatcher() {
  width = f.getArg(1);
  widthWide = b.CreateZExt(width, i64, "lanes.width");
  ret = BasicBlock::Create(ctx, "lanes.return", &f);
  ReturnInst::Create(ctx, ConstantInt::get(i32, 1), ret);
  init = BasicBlock::Create(ctx, "lanes.init", &f);
  b.CreateCondBr(b.CreateICmpEQ(width, ConstantInt::get(i32, 0)), ret, init);
  dispatch = BasicBlock::Create(ctx, "lanes.dispatch", &f);

  // A loop over the lanes of a chunk, [0, together), that the vectoriser is asked to turn
  // into whole vectors; `body` fills it given the lane.
  auto laneLoop = [&](BasicBlock* from, const Twine& name, function_ref<void(IRBuilder<>&, Value*)> body) {
    BasicBlock* loop = BasicBlock::Create(ctx, name, &f);
    BasicBlock* done = BasicBlock::Create(ctx, name + ".done", &f);
    BranchInst::Create(loop, from);
    IRBuilder<> at(loop);
    PHINode* l = at.CreatePHI(i32, 2, "l");
    l->addIncoming(at.getInt32(0), from);
    body(at, l);
    Value* next = at.CreateAdd(l, at.getInt32(1), "", true, true);
    l->addIncoming(next, at.GetInsertBlock());
    BranchInst* back = at.CreateCondBr(at.CreateICmpULT(next, at.getInt32(together)), loop, done);
    MDNode* group = MDNode::getDistinct(ctx, {});
    tagAccesses({loop}, group);
    markThreadLoop(back, group, true, together);
    return done;
  };
  auto element = [&](IRBuilder<>& at, AllocaInst* array, Value* index) {
    return at.CreateInBoundsGEP(array->getAllocatedType(), array,
                                {at.getInt64(0), at.CreateZExt(index, i64)});
  };

  // The chunked dispatcher. Lanes run chunk threads at a time; a chunk runs until each of
  // its threads has finished or waits at a barrier. When all chunks have, the barrier
  // they wait at (the analysis has shown it is one) is released and the chunks run again.
  if (chunked) {
    b.SetInsertPoint(init);
    BasicBlock* top = BasicBlock::Create(ctx, "lanes.round", &f);
    if (barriers) {
      // Every thread starts at the entry state.
      BasicBlock* fill = BasicBlock::Create(ctx, "lanes.init.loop", &f);
      b.CreateBr(fill);
      b.SetInsertPoint(fill);
      PHINode* t = b.CreatePHI(i64, 2, "t");
      t->addIncoming(ConstantInt::get(i64, 0), init);
      b.CreateStore(ConstantInt::get(i32, entryState),
                    b.CreateInBoundsGEP(blockStates->getAllocatedType(), blockStates, {b.getInt64(0), t}));
      Value* next = b.CreateNUWAdd(t, b.getInt64(1));
      t->addIncoming(next, fill);
      b.CreateCondBr(b.CreateICmpULT(next, widthWide), fill, top);
    } else {
      b.CreateBr(top);
    }
    b.SetInsertPoint(top);
    Value* chunks =
        b.CreateUDiv(b.CreateAdd(width, b.getInt32(together - 1)), b.getInt32(together), "lanes.chunks");
    BasicBlock* chunkBlock = BasicBlock::Create(ctx, "lanes.chunk", &f);
    b.CreateBr(chunkBlock);
    b.SetInsertPoint(chunkBlock);
    PHINode* c = b.CreatePHI(i32, 2, "lanes.c");
    c->addIncoming(b.getInt32(0), top);
    PHINode* roundLow = b.CreatePHI(i32, 2, "lanes.roundlow");
    roundLow->addIncoming(b.getInt32(kDone), top);
    base = b.CreateNUWMul(c, b.getInt32(together), "lanes.base");
    // The lowest state of the chunk's threads: a chunk none of whose threads waits at the
    // released barrier has nothing to run.
    PHINode* lowIn = nullptr;
    Value* lowInNext = nullptr;
    BasicBlock* loaded = laneLoop(chunkBlock, "lanes.in", [&](IRBuilder<>& at, Value* l) {
      lowIn = at.CreatePHI(i32, 2, "lanes.lowin");
      lowIn->addIncoming(at.getInt32(kDone), chunkBlock);
      Value* g = at.CreateNUWAdd(base, l);
      Value* live = at.CreateICmpULT(g, width);
      Value* at0 = at.getInt32(entryState);
      if (barriers) {
        at0 = at.CreateLoad(i32, element(at, blockStates, g));
        for (Carried& x : carried)
          if (x.blockLanes != nullptr)
            at.CreateStore(at.CreateLoad(x.type, element(at, x.blockLanes, g)), element(at, x.lanes, l));
      }
      Value* state = at.CreateSelect(live, at0, at.getInt32(kDone));
      at.CreateStore(state, element(at, states, l));
      lowInNext = at.CreateBinaryIntrinsic(Intrinsic::umin, lowIn, state);
      lowIn->addIncoming(lowInNext, at.GetInsertBlock());
    });
    b.SetInsertPoint(loaded);
    if (barriers)
      for (Carried& x : carried)
        if (x.blockHere != nullptr) b.CreateStore(b.CreateLoad(x.type, element(b, x.blockHere, c)), x.here);
    b.CreateBr(dispatch);
    b.SetInsertPoint(dispatch);
    pending = b.CreatePHI(i32, 8, "lanes.next");
    pending->addIncoming(lowInNext, loaded);

    chunkEnd = BasicBlock::Create(ctx, "lanes.chunk.end", &f);
    b.SetInsertPoint(chunkEnd);
    chunkLast = b.CreatePHI(i32, 8, "lanes.last");
    if (barriers) {
      BasicBlock* stored = laneLoop(chunkEnd, "lanes.out", [&](IRBuilder<>& at, Value* l) {
        Value* g = at.CreateNUWAdd(base, l);
        at.CreateStore(at.CreateLoad(i32, element(at, states, l)), element(at, blockStates, g));
        for (Carried& x : carried)
          if (x.blockLanes != nullptr)
            at.CreateStore(at.CreateLoad(x.type, element(at, x.lanes, l)), element(at, x.blockLanes, g));
      });
      b.SetInsertPoint(stored);
      for (Carried& x : carried)
        if (x.blockHere != nullptr) b.CreateStore(b.CreateLoad(x.type, x.here), element(b, x.blockHere, c));
    }
    Value* low = b.CreateBinaryIntrinsic(Intrinsic::umin, roundLow, chunkLast);
    Value* nextChunk = b.CreateNUWAdd(c, b.getInt32(1));
    c->addIncoming(nextChunk, b.GetInsertBlock());
    roundLow->addIncoming(low, b.GetInsertBlock());
    BasicBlock* roundEnd = BasicBlock::Create(ctx, "lanes.round.end", &f);
    b.CreateCondBr(b.CreateICmpULT(nextChunk, chunks), chunkBlock, roundEnd);
    b.SetInsertPoint(roundEnd);
    if (barriers) {
      b.CreateCondBr(b.CreateICmpEQ(low, b.getInt32(kDone)), ret, top);
    } else {
      b.CreateBr(ret);
    }
  } else {
    b.SetInsertPoint(init);
    b.CreateBr(dispatch);
    b.SetInsertPoint(dispatch);
    pending = b.CreatePHI(i32, 8, "lanes.next");
    pending->addIncoming(ConstantInt::get(i32, entryState), init);
  }
  b.SetInsertPoint(dispatch);
  pick = b.CreateSwitch(pending, chunked ? chunkEnd : ret);
  if (chunked) chunkLast->addIncoming(pending, dispatch);

  // Only where nothing waits: a thread that returned early must still not be counted at a
  // barrier, and the states would have to say so.
  if (!chunked && width->getType() == i32) {
    early = findEarlyExit(oldEntry, head, threadX);
    if (early.test != nullptr && !early.test->getOperand(0)->getType()->isIntegerTy(32)) early = EarlyExit();
  }
}

void ThreadLoops::buildThreadLoop(Piece& piece) {
  const uint32_t state = piece.state;
  BasicBlock* start = piece.start;
  const auto& blocks = piece.blocks;
  const auto& inPiece = piece.inPiece;
  const std::string tag = ".s" + std::to_string(state);
  BasicBlock* pre = BasicBlock::Create(ctx, "lanes.pre" + tag, &f);
  BasicBlock* loopHead = BasicBlock::Create(ctx, "lanes.loop" + tag, &f);
  BasicBlock* latch = BasicBlock::Create(ctx, "lanes.latch" + tag, &f);
  BasicBlock* after = BasicBlock::Create(ctx, "lanes.after" + tag, &f);
  pick->addCase(ConstantInt::get(cast<IntegerType>(i32), state), pre);

  BasicBlock* into = pre;
  MapVector<LoadInst*, Value*> preloaded;
  b.SetInsertPoint(pre);
  for (LoadInst* load : piece.preloads)
    preloaded[load] =
        b.CreateLoad(load->getType(), carriedOf[load->getPointerOperand()]->here, load->getName() + ".block");
  Value* runTo = chunked ? b.getInt32(together) : width;
  if (early.test != nullptr) {
    // The threads that go on are 0 .. (bound - base) - 1 of the block's, in 64 bits so
    // that no bound or base can wrap it.
    Value* end = early.isSigned ? b.CreateSExt(early.bound, i64) : b.CreateZExt(early.bound, i64);
    if (early.inclusive) end = b.CreateAdd(end, b.getInt64(1));
    Value* count = b.CreateSub(end, b.CreateZExt(early.base, i64));
    count = b.CreateBinaryIntrinsic(Intrinsic::smin, count, widthWide);
    count = b.CreateBinaryIntrinsic(Intrinsic::smax, count, b.getInt64(0));
    // A branch on the way the whole block takes to the exit leaves nobody to run.
    for (auto& [gate, leave] : early.gates) {
      Value* leaves = gate->getCondition();
      if (leave == 1) leaves = b.CreateNot(leaves);
      count = b.CreateSelect(leaves, b.getInt64(0), count);
    }
    runTo = b.CreateTrunc(count, i32, "lanes.going");
    b.CreateCondBr(b.CreateICmpEQ(runTo, b.getInt32(0)), after, loopHead);
  } else {
    b.CreateBr(loopHead);
  }

  b.SetInsertPoint(loopHead);
  PHINode* lane = b.CreatePHI(i32, 2, chunked ? "lane" : "tid");
  lane->addIncoming(b.getInt32(0), into);
  PHINode* lowest = b.CreatePHI(i32, 2, "lowest");
  lowest->addIncoming(b.getInt32(kDone), into);
  // The uniform values this piece stores: the largest bits any lane stored, and whether
  // any lane did.
  struct Handout {
    Carried* value;
    StoreInst* store;  // the piece's one store of it; its copy once the piece is copied
    PHINode* any;
    Value* anyOut = nullptr;   // after the lane's turn
    Value* bitsOut = nullptr;  // after the lane's turn, unless:
    Value* fixed = nullptr;    // the value, when computed before the thread loop
  };
  SmallVector<Handout, 4> handouts;
  if (chunked)
    for (BasicBlock* x : blocks)
      for (Instruction& i : *x)
        if (auto* st = dyn_cast<StoreInst>(&i)) {
          Carried* c = carriedOf.lookup(st->getPointerOperand());
          if (c == nullptr || c->here == nullptr) continue;
          PHINode* any = b.CreatePHI(b.getInt8Ty(), 2, c->slot->getName() + ".any");
          any->addIncoming(b.getInt8(0), into);
          handouts.push_back({c, st, any});
        }
  Value* tid = chunked ? b.CreateNUWAdd(base, lane, "tid") : static_cast<Value*>(lane);
  Value* t = b.CreateZExt(tid, i64, "t");
  Value* stateSlot = nullptr;
  LoadInst* mine = nullptr;
  if (chunked) {
    stateSlot =
        b.CreateInBoundsGEP(states->getAllocatedType(), states, {b.getInt64(0), b.CreateZExt(lane, i64)});
    mine = b.CreateLoad(i32, stateSlot, "mine");
  }

  ValueToValueMapTy map;
  for (auto& [alloca, array] : perThread)
    map[alloca] =
        b.CreateInBoundsGEP(array->getAllocatedType(), array, {b.getInt64(0), t}, alloca->getName());
  MapVector<Carried*, Value*> laneSlot;
  for (Carried& c : carried) {
    if (c.lanes != nullptr) {
      Value* gep = b.CreateInBoundsGEP(c.lanes->getAllocatedType(), c.lanes,
                                       {b.getInt64(0), b.CreateZExt(lane, i64)}, c.slot->getName());
      map[c.slot] = gep;
      laneSlot[&c] = gep;
    } else {
      map[c.slot] = c.here;
    }
  }
  SmallVector<BasicBlock*, 32> clones;
  for (BasicBlock* x : blocks) {
    BasicBlock* copy = CloneBasicBlock(x, map, tag, &f);
    map[x] = copy;
    clones.push_back(copy);
  }
  if (chunked)
    b.CreateCondBr(b.CreateICmpEQ(mine, b.getInt32(state)), cast<BasicBlock>(map[start]), latch);
  else
    b.CreateBr(cast<BasicBlock>(map[start]));
  remapInstructionsInBlocks(clones, map);
  if (early.test != nullptr) {
    // Every thread the loop runs goes on at each of these branches.
    for (auto& [gate, leave] : early.gates) cast<BranchInst>(map[gate])->setCondition(b.getInt1(leave == 1));
    cast<BranchInst>(map[early.branch])->setCondition(b.getInt1(early.goOn));
    if (auto* copy = cast<Instruction>(map[early.test]); copy->use_empty()) copy->eraseFromParent();
  }
  for (auto& [load, value] : preloaded) {
    auto* copy = cast<Instruction>(map[load]);
    copy->replaceAllUsesWith(value);
    copy->eraseFromParent();
  }
  for (Handout& h : handouts) h.store = cast<StoreInst>(map[h.store]);

  b.SetInsertPoint(latch);
  PHINode* reached = b.CreatePHI(i32, 4, "reached");
  if (chunked) reached->addIncoming(mine, loopHead);
  DenseMap<uint64_t, BasicBlock*> exitTo;  // keyed by state + 1: kDone is a DenseMap key of its own
  auto exitBlock = [&](uint32_t to) {
    BasicBlock*& e = exitTo[uint64_t(to) + 1];
    if (e == nullptr) {
      e = BasicBlock::Create(ctx, "lanes.to" + std::to_string(to) + tag, &f, latch);
      BranchInst::Create(latch, e);
      reached->addIncoming(ConstantInt::get(i32, to), e);
    }
    return e;
  };
  for (BasicBlock* copy : clones) {
    // Phi entries from blocks outside the piece belong to other pieces' copies.
    for (PHINode& phi : copy->phis())
      for (unsigned k = phi.getNumIncomingValues(); k-- > 0;)
        if (originalSet.count(phi.getIncomingBlock(k)) != 0) phi.removeIncomingValue(k, false);
    Instruction* term = copy->getTerminator();
    if (isa<ReturnInst>(term)) {
      BranchInst::Create(exitBlock(kDone), copy);
      term->eraseFromParent();
      continue;
    }
    for (unsigned k = 0; k < term->getNumSuccessors(); ++k) {
      BasicBlock* to = term->getSuccessor(k);
      if (Cut* c = cutOf.lookup(to)) term->setSuccessor(k, exitBlock(c->state));
    }
    for (Instruction& i : make_early_inc_range(*copy))
      if (auto* load = dyn_cast<LoadInst>(&i)) {
        // The clone of a threadIdx.x read: is it one?
        for (LoadInst* x : threadX)
          if (map.lookup(x) == load) {
            load->replaceAllUsesWith(tid);
            load->eraseFromParent();
            break;
          }
      }
  }
  // Loads from an address the same for every thread, at the start of the piece (so every
  // thread running it makes them, and at least one does) and before anything of the piece
  // writes memory other than private slots, are made once before the thread loop: the
  // vectoriser would otherwise gather one address sixteen times under the piece's mask.
  // What other threads store later in the piece is no more ordered against them than it
  // is in the vectorised loop.
  {
    auto writesShared = [](Instruction& i) {
      return i.mayWriteToMemory() &&
             (!isa<StoreInst>(i) ||
              !isa<AllocaInst>(getUnderlyingObject(cast<StoreInst>(i).getPointerOperand())));
    };
    bool written = false;
    SmallPtrSet<const Value*, 32> blockWide;
    for (auto& [load, value] : preloaded) blockWide.insert(value);
    auto fixed = [&](const Value* v) {
      if (isa<Constant>(v) || isa<Argument>(v) || blockWide.count(v) != 0) return true;
      const auto* def = dyn_cast<Instruction>(v);
      return def != nullptr && def->getParent() == head;
    };
    // The piece's straight start: its first block and those it alone leads into.
    SmallVector<BasicBlock*, 4> straight{cast<BasicBlock>(map[start])};
    while (auto* br = dyn_cast<BranchInst>(straight.back()->getTerminator())) {
      if (br->isConditional() || br->getSuccessor(0)->getSinglePredecessor() == nullptr ||
          is_contained(straight, br->getSuccessor(0)) || !is_contained(clones, br->getSuccessor(0)))
        break;
      straight.push_back(br->getSuccessor(0));
    }
    Instruction* before = loopHead->getTerminator();
    for (BasicBlock* first : straight)
      for (Instruction& i : make_early_inc_range(*first)) {
        written = written || writesShared(i);
        if (isa<PHINode>(i) || i.isTerminator() ||
            !all_of(i.operands(), [&](const Use& op) { return fixed(op.get()); }))
          continue;
        const bool pure = !i.mayReadOrWriteMemory() && isSafeToSpeculativelyExecute(&i);
        const bool sharedRead = isa<LoadInst>(i) && !cast<LoadInst>(i).isVolatile() && !written;
        if (!pure && !sharedRead) continue;
        // Before the thread loop, ahead of everything the loop's head computes.
        i.moveBefore(chunked ? pre->getTerminator() : before);
        i.setMetadata(LLVMContext::MD_access_group, nullptr);
        blockWide.insert(&i);
      }
  }
  // What depends only on the thread and on values fixed for the block moves to the top
  // of the thread loop, where it runs every turn: its no-wrap flags then hold for the
  // loop's analysis, which can see that neighbouring threads index neighbouring elements.
  {
    SmallPtrSet<const Value*, 16> perThreadOnly{lane, tid, t};
    Instruction* top = loopHead->getTerminator();
    for (BasicBlock* copy : clones)
      for (Instruction& i : make_early_inc_range(*copy)) {
        if (isa<PHINode>(i) || i.mayReadOrWriteMemory() || i.isTerminator() ||
            !isSafeToSpeculativelyExecute(&i))
          continue;
        bool movable = all_of(i.operands(), [&](const Use& op) {
          const Value* v = op.get();
          if (isa<Constant>(v) || isa<Argument>(v) || perThreadOnly.count(v) != 0) return true;
          const auto* def = dyn_cast<Instruction>(v);
          return def != nullptr && (def->getParent() == head || (chunked && def->getParent() == pre));
        });
        if (!movable) continue;
        i.moveBefore(top);
        perThreadOnly.insert(&i);
      }
  }
  // A stored value the lanes need not compute (the next turn of a uniform loop's
  // counter, say) is computed once before the thread loop; then only whether any lane
  // stored it is reduced, and the next piece need not wait for a reduction of the value.
  std::function<bool(Value*)> hoistFixed = [&](Value* v) -> bool {
    if (isa<Constant>(v) || isa<Argument>(v)) return true;
    auto* i = dyn_cast<Instruction>(v);
    if (i == nullptr) return false;
    if (i->getParent() == head || i->getParent() == pre) return true;
    if (isa<PHINode>(i) || i->mayReadOrWriteMemory() || !isSafeToSpeculativelyExecute(i) ||
        (i->getParent() != loopHead && !is_contained(clones, i->getParent())) || i == tid || i == t ||
        i == lane)
      return false;
    if (!all_of(i->operands(), [&](const Use& op) { return hoistFixed(op.get()); })) return false;
    i->moveBefore(pre->getTerminator());
    return true;
  };
  for (Handout& h : handouts) {
    Carried& c = *h.value;
    Value* stored = h.store->getValueOperand();
    IRBuilder<> at(h.store);
    const bool fixedValue = hoistFixed(stored);
    SSAUpdater bitsOf, anyOf;
    anyOf.Initialize(at.getInt8Ty(), "any");
    anyOf.AddAvailableValue(loopHead, at.getInt8(0));
    anyOf.AddAvailableValue(h.store->getParent(), at.getInt8(1));
    Value* laneAny = anyOf.GetValueInMiddleOfBlock(latch);
    IRBuilder<> end(latch);
    if (fixedValue) {
      h.fixed = stored;
    } else {
      bitsOf.Initialize(c.bits, "bits");
      bitsOf.AddAvailableValue(loopHead, ConstantInt::get(c.bits, 0));
      bitsOf.AddAvailableValue(h.store->getParent(), toBits(at, stored, c.bits));
      PHINode* bits = PHINode::Create(c.bits, 2, c.slot->getName() + ".bits", loopHead->getFirstNonPHI());
      bits->addIncoming(ConstantInt::get(c.bits, 0), into);
      h.bitsOut = end.CreateBinaryIntrinsic(Intrinsic::umax, bits, bitsOf.GetValueInMiddleOfBlock(latch));
      bits->addIncoming(h.bitsOut, latch);
    }
    // Without a lane slot the store itself goes.
    if (c.lanes == nullptr) h.store->eraseFromParent();
    h.anyOut = end.CreateOr(h.any, laneAny);
    h.any->addIncoming(h.anyOut, latch);
  }
  if (chunked) b.CreateStore(reached, stateSlot);
  Value* low = b.CreateBinaryIntrinsic(Intrinsic::umin, lowest, reached);
  lowest->addIncoming(low, latch);
  Value* next = b.CreateAdd(lane, b.getInt32(1), "", /*HasNUW=*/true, /*HasNSW=*/true);
  lane->addIncoming(next, latch);
  BranchInst* back = b.CreateCondBr(b.CreateICmpULT(next, runTo), loopHead, after);
  // Lane slots the piece touches are read once at the top of the thread loop and written
  // once at its end, whatever path the thread took: no masked memory access is left for
  // them, and once the loop is a vector the slots can live in registers.
  if (chunked)
    for (auto& [c, gep] : laneSlot) {
      SmallVector<Instruction*, 8> uses;
      bool plain = true;
      for (User* u : gep->users()) {
        if (auto* load = dyn_cast<LoadInst>(u);
            load != nullptr && load->isSimple() && load->getType() == c->type)
          uses.push_back(load);
        else if (auto* st = dyn_cast<StoreInst>(u); st != nullptr && st->isSimple() &&
                                                    st->getPointerOperand() == gep &&
                                                    st->getValueOperand()->getType() == c->type)
          uses.push_back(st);
        else
          plain = false;
      }
      if (!plain || uses.empty()) continue;
      const bool writes = any_of(uses, [](Instruction* i) { return isa<StoreInst>(i); });
      SmallVector<PHINode*, 8> made;
      SSAUpdater ssa(&made);
      LoadAndStorePromoter promoter(uses, ssa, c->slot->getName());
      auto* old = new LoadInst(c->type, gep, c->slot->getName() + ".old", loopHead->getTerminator());
      ssa.AddAvailableValue(loopHead, old);
      promoter.run(uses);
      if (writes) new StoreInst(ssa.GetValueInMiddleOfBlock(latch), gep, back);
    }

  b.SetInsertPoint(after);
  if (early.test != nullptr) {
    PHINode* left = b.CreatePHI(i32, 2, "lanes.left");
    left->addIncoming(low, latch);
    left->addIncoming(b.getInt32(kDone), into);
    low = left;
  }
  for (Handout& h : handouts) {
    Carried& c = *h.value;
    Value* value = h.fixed != nullptr ? h.fixed : fromBits(b, h.bitsOut, c.type);
    Value* kept = b.CreateLoad(c.type, c.here);
    b.CreateStore(b.CreateSelect(b.CreateICmpNE(h.anyOut, b.getInt8(0)), value, kept), c.here);
  }
  if (chunked) {
    b.CreateCondBr(b.CreateICmpUGE(low, b.getInt32(kBarrierBase)), chunkEnd, dispatch);
    chunkLast->addIncoming(low, after);
  } else {
    b.CreateBr(dispatch);
  }
  pending->addIncoming(low, after);

  MDNode* group = MDNode::getDistinct(ctx, {});
  SmallVector<BasicBlock*, 34> all(clones.begin(), clones.end());
  all.push_back(loopHead);
  all.push_back(latch);
  tagAccesses(all, group);
  markThreadLoop(back, group, !hasCycle(start, inPiece), chunked ? together : 0);
}

void ThreadLoops::removeOriginal() {
  // The thread's own code now lives only in the copies.
  for (BasicBlock* x : original) x->dropAllReferences();
  for (BasicBlock* x : original) x->eraseFromParent();
  for (auto& [alloca, array] : perThread) {
    alloca->replaceAllUsesWith(PoisonValue::get(alloca->getType()));
    alloca->eraseFromParent();
  }
  for (Carried& c : carried) {
    c.slot->replaceAllUsesWith(PoisonValue::get(c.slot->getType()));
    c.slot->eraseFromParent();
  }
}

void ThreadLoops::checkPieces() const {
#if defined(LANES_CHECK_INVARIANTS)
  auto require = [](bool holds, const char* what) {
    if (!holds) report_fatal_error(Twine("hostgpu-lanes: after planning the pieces, ") + what);
  };
  for (const Cut& c : cuts) {
    require(c.block->size() == 1 && c.block->getSingleSuccessor() == resume.lookup(c.block),
            "a cut is not an empty block leading to where its threads go on");
    require(c.block->phis().empty(), "a cut still has phis");
  }
  SmallPtrSet<const BasicBlock*, 32> covered;
  for (const Piece& p : pieces) {
    require(!isCut(cutOf, p.start), "a piece starts at a cut");
    for (BasicBlock* x : p.blocks) {
      require(originalSet.count(x) != 0, "a piece holds a block that is not the kernel's");
      require(!isCut(cutOf, x), "a piece holds a cut");
      covered.insert(x);
    }
    for (LoadInst* load : p.preloads)
      require(uniformSlots.count(load->getPointerOperand()) != 0,
              "a preload reads a slot that is not uniform");
  }
  for (BasicBlock* x : original)
    require(covered.count(x) != 0 || isCut(cutOf, x), "a block belongs to no piece");
  for (AllocaInst* slot : slots)
    for (const User* u : slot->users())
      require((isa<LoadInst>(u) && cast<LoadInst>(u)->getPointerOperand() == slot) ||
                  (isa<StoreInst>(u) && cast<StoreInst>(u)->getPointerOperand() == slot),
              "a slot is used other than by its loads and stores");
#endif
}

void ThreadLoops::checkStorage() const {
#if defined(LANES_CHECK_INVARIANTS)
  auto require = [](bool holds, const char* what) {
    if (!holds) report_fatal_error(Twine("hostgpu-lanes: after planning the storage, ") + what);
  };
  for (const Carried& c : carried) {
    require(c.here != nullptr || c.lanes != nullptr, "a carried value has nowhere to live");
    require(c.blockHere == nullptr || c.here != nullptr, "a value kept per chunk has no value for the chunk");
    require(c.blockLanes == nullptr || c.lanes != nullptr, "a value kept per thread has no lane slot");
  }
  for (const Piece& p : pieces)
    for (LoadInst* load : p.preloads)
      require(carriedOf.lookup(load->getPointerOperand())->here != nullptr, "a preload has no value to read");
  require(!chunked || states != nullptr, "threads in chunks have no states");
  require(!barriers || blockStates != nullptr, "a block that waits has no states to keep");
#endif
}

}  // namespace

void formThreadLoops(Function& f, const Facts& facts) { ThreadLoops(f, facts).run(); }

}  // namespace lanes
