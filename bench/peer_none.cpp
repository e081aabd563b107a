// The peer where the build found no OpenCL headers and loader.
#include "bench/peer.h"

std::string peerOpen(std::string* error) {
  *error = "built without OpenCL (install ocl-icd-opencl-dev and pocl-opencl-icd, then configure again)";
  return "";
}

PeerStep* peerPrepare(PeerModel, const float4*, const float4*, size_t, std::string* error) {
  *error = "built without OpenCL";
  return nullptr;
}

std::string peerRun(PeerStep*) { return "built without OpenCL"; }
std::string peerRead(PeerStep*, float4*, float4*) { return "built without OpenCL"; }
void peerRelease(PeerStep*) {}
