// Registers the lanes pass with clang's and opt's pass pipelines. In the optimisation
// pipeline it runs where the vectorisers begin, after inlining and the loop passes have
// simplified the runners; on its own it is `-passes=hostgpu-lanes`.
#include "lanes.h"

#include "llvm/Analysis/AliasAnalysis.h"
#include "llvm/Analysis/OptimizationRemarkEmitter.h"
#include "llvm/Analysis/TargetLibraryInfo.h"
#include "llvm/Analysis/ValueTracking.h"
#include "llvm/Demangle/Demangle.h"
#include "llvm/IR/Constants.h"
#include "llvm/IR/DebugInfoMetadata.h"
#include "llvm/IR/Dominators.h"
#include "llvm/IR/IRBuilder.h"
#include "llvm/IR/IntrinsicInst.h"
#include "llvm/IR/Module.h"
#include "llvm/IR/Verifier.h"
#include "llvm/Passes/PassBuilder.h"
#include "llvm/Passes/PassPlugin.h"
#include "llvm/Support/ErrorHandling.h"
#include "llvm/Support/Path.h"
#include "llvm/Transforms/InstCombine/InstCombine.h"
#include "llvm/Transforms/Scalar/DCE.h"
#include "llvm/Transforms/Scalar/Scalarizer.h"
#include "llvm/Transforms/Utils/Cloning.h"

using namespace llvm;

namespace lanes {

bool isRunner(const Function& f) { return annotated(f, "hostgpu.lanes"); }

bool annotated(const GlobalValue& g, StringRef what) {
  const GlobalVariable* annotations = g.getParent()->getNamedGlobal("llvm.global.annotations");
  if (annotations == nullptr || !annotations->hasInitializer()) return false;
  const auto* entries = dyn_cast<ConstantArray>(annotations->getInitializer());
  if (entries == nullptr) return false;
  for (const Use& entry : entries->operands()) {
    const auto* fields = dyn_cast<ConstantStruct>(entry.get());
    if (fields == nullptr || fields->getNumOperands() < 2) continue;
    if (fields->getOperand(0)->stripPointerCasts() != &g) continue;
    const auto* text = dyn_cast<GlobalVariable>(fields->getOperand(1)->stripPointerCasts());
    if (text == nullptr || !text->hasInitializer()) continue;
    const auto* chars = dyn_cast<ConstantDataArray>(text->getInitializer());
    if (chars != nullptr && chars->isCString() && chars->getAsCString() == what) return true;
  }
  return false;
}

namespace {

// A copy of a few words (a float4 assignment, say) becomes word loads and stores, which
// the vectoriser can widen; it cannot widen a memcpy call. Words keep every bit.
void expandSmallCopies(Function& f) {
  for (BasicBlock& b : f)
    for (Instruction& i : make_early_inc_range(b)) {
      auto* copy = dyn_cast<MemCpyInst>(&i);
      if (copy == nullptr || copy->isVolatile()) continue;
      auto* length = dyn_cast<ConstantInt>(copy->getLength());
      if (length == nullptr || length->getZExtValue() > 64 || length->getZExtValue() % 4 != 0) continue;
      IRBuilder<> at(copy);
      Type* word =
          at.getFloatTy();  // float loads and stores move bits unchanged; same type as the fields around
      const Align src = commonAlignment(copy->getSourceAlign().valueOrOne(), 4);
      const Align dst = commonAlignment(copy->getDestAlign().valueOrOne(), 4);
      for (uint64_t k = 0; k < length->getZExtValue(); k += 4) {
        Value* from = at.CreateConstInBoundsGEP1_64(at.getInt8Ty(), copy->getRawSource(), k);
        Value* to = at.CreateConstInBoundsGEP1_64(at.getInt8Ty(), copy->getRawDest(), k);
        at.CreateAlignedStore(at.CreateAlignedLoad(word, from, commonAlignment(src, k)), to,
                              commonAlignment(dst, k));
      }
      copy->eraseFromParent();
    }
}

// The same for wide integers the optimiser made out of untouched fields (the z and w of a
// float4 copied through as one i64): loaded only to be stored, they are word copies.
void splitWideCopies(Function& f) {
  for (BasicBlock& b : f)
    for (Instruction& i : make_early_inc_range(b)) {
      auto* load = dyn_cast<LoadInst>(&i);
      if (load == nullptr || load->isVolatile() || !load->getType()->isIntegerTy()) continue;
      const unsigned bits = load->getType()->getIntegerBitWidth();
      if (bits <= 32 || bits % 32 != 0 || load->use_empty()) continue;
      bool copiesOnly = all_of(load->users(), [&](User* u) {
        auto* store = dyn_cast<StoreInst>(u);
        return store != nullptr && !store->isVolatile() && store->getValueOperand() == load;
      });
      if (!copiesOnly) continue;
      IRBuilder<> at(load);
      Type* word =
          at.getFloatTy();  // float loads and stores move bits unchanged; same type as the fields around
      SmallVector<Value*, 4> words;
      for (unsigned k = 0; k < bits / 32; ++k) {
        Value* from = at.CreateConstInBoundsGEP1_64(at.getInt8Ty(), load->getPointerOperand(), 4 * k);
        LoadInst* part = at.CreateAlignedLoad(word, from, commonAlignment(load->getAlign(), 4 * k));
        part->copyMetadata(*load, {LLVMContext::MD_access_group});
        words.push_back(part);
      }
      for (User* u : make_early_inc_range(load->users())) {
        auto* store = cast<StoreInst>(u);
        IRBuilder<> to(store);
        for (unsigned k = 0; k < words.size(); ++k) {
          Value* into = to.CreateConstInBoundsGEP1_64(to.getInt8Ty(), store->getPointerOperand(), 4 * k);
          to.CreateAlignedStore(words[k], into, commonAlignment(store->getAlign(), 4 * k));
        }
        store->eraseFromParent();
      }
      load->eraseFromParent();
    }
}

// A thread that writes some words of an aligned 16-byte element (x and y of a float4 it
// loaded and stored back whole) lost the stores of the words it left unchanged: the
// optimiser drops a store of what was just loaded from the same place. Across lanes the
// remaining words are a gapped, strided group the vectoriser can only scatter; copying the
// missing words back onto themselves makes the group whole, so it is loaded and stored as
// full vectors. Done only where no thread can see a difference: every write of the kernel
// is a word of such an element, all in one block, and every element has its first word
// written, so two threads whose elements meet already write the same word (a race the
// kernel has anyway) and a word nobody else writes is copied onto itself unchanged.
void fillElementGaps(Function& f) {
  const DataLayout& layout = f.getParent()->getDataLayout();
  struct Element {
    Value* base;
    int64_t start;
    Type* word;
    Align align;
    unsigned written = 0;  // bit k: the word at start + 4k is stored
    StoreInst* last = nullptr;
  };
  SmallVector<Element, 4> elements;
  SmallVector<StoreInst*, 16> stores;
  auto place = [&](Value* pointer, int64_t& offset) {
    offset = 0;
    return GetPointerBaseWithConstantOffset(pointer, offset, layout);
  };
  for (BasicBlock& b : f)
    for (Instruction& i : b) {
      if (!i.mayWriteToMemory()) continue;
      auto* store = dyn_cast<StoreInst>(&i);
      if (store == nullptr || !store->isSimple() ||
          layout.getTypeStoreSize(store->getValueOperand()->getType()) != 4)
        return;
      if (!stores.empty() && stores.front()->getParent() != store->getParent()) return;
      stores.push_back(store);
      int64_t offset = 0;
      Value* base = place(store->getPointerOperand(), offset);
      if (store->getAlign().value() < 16 || offset % 16 != 0) continue;
      if (any_of(elements, [&](const Element& e) { return e.base == base && e.start == offset; })) continue;
      elements.push_back({base, offset, store->getValueOperand()->getType(), store->getAlign()});
    }
  auto ownerOf = [&](Value* pointer) {
    int64_t offset = 0;
    Value* base = place(pointer, offset);
    return std::make_pair(find_if(elements,
                                  [&](const Element& e) {
                                    return e.base == base && offset >= e.start && offset < e.start + 16 &&
                                           (offset - e.start) % 4 == 0;
                                  }),
                          offset);
  };
  for (StoreInst* store : stores) {
    auto [owner, offset] = ownerOf(store->getPointerOperand());
    if (owner == elements.end()) return;
    owner->written |= 1u << ((offset - owner->start) / 4);
    owner->last = store;
  }
  DominatorTree dominators(f);
  for (Element& e : elements) {
    // One word alone is no group worth widening; a whole element has no gap.
    if (e.written == 0xf || (e.written & (e.written - 1)) == 0) continue;
    BasicBlock* home = e.last->getParent();
    // The missing words are read next to the thread's first read of the element, so the
    // reads form one whole group too, unless another element's store could come between.
    Instruction* readAt = e.last->getNextNode();
    for (BasicBlock& b : f) {
      if (!dominators.dominates(&b, home)) continue;
      LoadInst* first = nullptr;
      for (Instruction& i : b) {
        if (&i == e.last) break;
        auto* load = dyn_cast<LoadInst>(&i);
        if (load != nullptr && load->isSimple() && ownerOf(load->getPointerOperand()).first == &e) {
          first = load;
          break;
        }
      }
      if (first == nullptr) continue;
      bool foreign = false;
      for (Instruction* i = &b == home ? first->getNextNode() : &home->front(); i != e.last;
           i = i->getNextNode())
        if (isa<StoreInst>(i) && ownerOf(cast<StoreInst>(i)->getPointerOperand()).first != &e) foreign = true;
      if (!foreign) readAt = first->getNextNode();
      break;
    }
    IRBuilder<> read(readAt), write(e.last->getNextNode());
    for (unsigned k = 0; k < 4; ++k) {
      if (e.written & (1u << k)) continue;
      const Align align = commonAlignment(e.align, 4 * k);
      Value* from = read.CreateConstInBoundsGEP1_64(read.getInt8Ty(), e.base, e.start + 4 * k);
      Value* word = read.CreateAlignedLoad(e.word, from, align);
      Value* to = write.CreateConstInBoundsGEP1_64(write.getInt8Ty(), e.base, e.start + 4 * k);
      write.CreateAlignedStore(word, to, align);
    }
  }
}

// The kernel a runner runs, as its author wrote its name: the runner is a template
// whose first argument is the kernel's address.
std::string kernelOf(const Function& f) {
  std::string text = demangle(f.getName().str());
  size_t at = text.find('<');
  if (at == std::string::npos) return text;
  ++at;
  if (at < text.size() && text[at] == '&') ++at;
  size_t end = at;
  for (int depth = 0; end < text.size(); ++end) {
    const char c = text[end];
    if ((c == ',' || c == '>') && depth == 0) break;
    if (c == '<' || c == '(') ++depth;
    if (c == '>' || c == ')') --depth;
  }
  return readable(text.substr(at, end - at));
}

// The place a remark points at: in the kernel's own file where the chain of inlined
// calls passes through it (a barrier is a call of a header's __syncthreads made from a
// line of the kernel); empty where it does not.
DebugLoc inKernelFile(const Function& f, const DebugLoc& where) {
  auto fullPath = [](StringRef directory, StringRef file) {
    SmallString<256> path(file);
    if (!sys::path::is_absolute(path)) {
      path = directory;
      sys::path::append(path, file);
    }
    sys::path::remove_dots(path, /*remove_dot_dot=*/true);
    return std::string(path);
  };
  const DISubprogram* runner = f.getSubprogram();
  const std::string source = fullPath(runner != nullptr ? runner->getUnit()->getDirectory() : "",
                                      f.getParent()->getSourceFileName());
  for (DILocation* at = where.get(); at != nullptr; at = at->getInlinedAt())
    if (fullPath(at->getDirectory(), at->getFilename()) == source) return DebugLoc(at);
  return DebugLoc();
}

// The kernel's first line that reaches the runner, for the remark that takes it.
DebugLoc kernelStart(const Function& f) {
  for (const BasicBlock& b : f)
    for (const Instruction& i : b)
      if (DebugLoc at = inKernelFile(f, i.getDebugLoc())) return at;
  return DebugLoc();
}

// What the vectoriser needs before the rewrite: small vectors such as a float2 the front
// end packed into <2 x float> would stop it (it widens scalars only), so they are taken
// apart.
void prepare(Function& f, FunctionAnalysisManager& am) {
  expandSmallCopies(f);
  splitWideCopies(f);
  FunctionPassManager tidy;
  ScalarizerPass scalarizer;
  scalarizer.setScalarizeLoadStore(true);
  tidy.addPass(ScalarizerPass(scalarizer));
  tidy.addPass(InstCombinePass());
  tidy.addPass(DCEPass());
  am.invalidate(f, tidy.run(f, am));
  fillElementGaps(f);
}

Refusal analyse(Function& f, FunctionAnalysisManager& am, Facts& facts) {
  return analyse(f, am.getResult<AAManager>(f), am.getResult<TargetLibraryAnalysis>(f), facts);
}

}  // namespace

PreservedAnalyses LanesPass::run(Function& f, FunctionAnalysisManager& am) {
  if (f.isDeclaration() || !isRunner(f)) return PreservedAnalyses::all();
  auto& remarks = am.getResult<OptimizationRemarkEmitterAnalysis>(f);
  const std::string kernel = kernelOf(f);
  auto decline = [&](const Refusal& why) {
    remarks.emit([&] {
      DebugLoc where = inKernelFile(f, why.where);
      if (!where) where = why.where;
      std::string text = kernel + ": left to fibers: " + why.why;
      if (where) text += " (line " + std::to_string(where.getLine()) + ")";
      return OptimizationRemarkMissed("hostgpu-lanes", "Declined", where, &f.getEntryBlock()) << text;
    });
  };
  // The decision is made on a copy, so that a kernel left to the fibers is left exactly
  // as it was.
  {
    ValueToValueMapTy map;
    Function* trial = CloneFunction(&f, map);
    prepare(*trial, am);
    Facts facts;
    const Refusal why = analyse(*trial, am, facts);
    am.clear(*trial, trial->getName());
    trial->eraseFromParent();
    if (why) {
      decline(why);
      return PreservedAnalyses::all();
    }
  }
  prepare(f, am);
  Facts facts;
  if (const Refusal why = analyse(f, am, facts)) {
    // Not met: the copy was prepared the same way. The function is changed but still right.
    decline(why);
    return PreservedAnalyses::none();
  }
  const unsigned barriers = facts.barriers.size(), loops = facts.uniformLoops.size();
  const DebugLoc start = kernelStart(f);
  formThreadLoops(f, facts);
  if (verifyFunction(f, &errs())) report_fatal_error("hostgpu-lanes produced invalid code");
  remarks.emit([&] {
    return OptimizationRemark("hostgpu-lanes", "ThreadLoops", start, &f.getEntryBlock())
           << kernel << ": threads run as lanes: " << ore::NV("Barriers", barriers) << " barriers, "
           << ore::NV("UniformLoops", loops) << " loops all threads leave alike";
  });
  return PreservedAnalyses::none();
}

}  // namespace lanes

extern "C" LLVM_ATTRIBUTE_WEAK PassPluginLibraryInfo llvmGetPassPluginInfo() {
  return {LLVM_PLUGIN_API_VERSION, "hostgpu-lanes", "1", [](PassBuilder& builder) {
            builder.registerVectorizerStartEPCallback(
                [](FunctionPassManager& passes, OptimizationLevel) { passes.addPass(lanes::LanesPass()); });
            builder.registerPipelineParsingCallback(
                [](StringRef name, FunctionPassManager& passes, ArrayRef<PassBuilder::PipelineElement>) {
                  if (name != "hostgpu-lanes") return false;
                  passes.addPass(lanes::LanesPass());
                  return true;
                });
          }};
}
