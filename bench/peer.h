// The OpenCL peer: our kernels written once more in OpenCL C (bench/peer_kernels.cl), run on
// the first OpenCL device there is (PoCL on a CPU), for velmora-bench's peer rows. Built
// without OpenCL, every call says so.
#pragma once

#include <cuda_runtime.h>

#include <cstddef>
#include <string>

enum class PeerModel { swarm, nbodyTiled };

struct PeerStep;

// The device's platform and name ("Portable Computing Language: pthread-..."), the kernels
// built; empty with a one-line reason in *error when there is no device or they do not build.
std::string peerOpen(std::string* error);

// Uploads n particles or bodies for repeated steps; null with a one-line reason.
PeerStep* peerPrepare(PeerModel model, const float4* pos, const float4* vel, size_t n, std::string* error);
// One step, waited for; empty, or what failed.
std::string peerRun(PeerStep* step);
// The positions and velocities now on the device; empty, or what failed.
std::string peerRead(PeerStep* step, float4* pos, float4* vel);
void peerRelease(PeerStep* step);
