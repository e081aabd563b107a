// The peer on OpenCL 1.2: one context, queue and program for the process.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <string>
#include <vector>

#include "bench/peer.h"
#include "nbody/model.h"
#include "swarm/model.h"

namespace {

// The kernels' source text, taken from an included file.
const char* kSource =
#include "peer_kernels.inc"
    ;

// Correctly rounded division and square root, as our kernels' are; the source turns
// contraction off itself.
const char* const kBuildOptions = "-cl-std=CL1.2 -cl-fp32-correctly-rounded-divide-sqrt";

constexpr cl_int kNoPlatform = -1001;  // the ICD loader's CL_PLATFORM_NOT_FOUND_KHR
constexpr size_t kTileWidth = 64;      // the n-body kernel's TILE
constexpr size_t kSwarmWidth = 128;    // our swarm kernel's block

// The one device state for the process. peerOpen fills it, and every other call reads it, so
// peerOpen must have succeeded first. An early failure leaves the remaining handles null.
struct Device {
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_program program = nullptr;
  cl_kernel swarm = nullptr, tiled = nullptr;
};

Device device;

// Example: failed("clFinish", -5) gives "clFinish failed (OpenCL status -5)". The status
// kNoPlatform adds a reason inside the parentheses.
std::string failed(const char* call, cl_int status) {
  return std::string(call) + " failed (OpenCL status " + std::to_string(status) +
         (status == kNoPlatform ? ": no OpenCL platform is installed)" : ")");
}

std::string infoText(cl_platform_id platform, cl_platform_info what) {
  // Zeroed, with one byte held back, so the text is terminated whatever the call writes. The
  // call's status is not checked.
  char text[256] = {};
  clGetPlatformInfo(platform, what, sizeof text - 1, text, nullptr);
  return text;
}

std::string deviceText(cl_device_id id, cl_device_info what) {
  char text[256] = {};
  clGetDeviceInfo(id, what, sizeof text - 1, text, nullptr);
  return text;
}

}  // namespace

// start is created only for the tiled n-body model and stays null for the swarm.
struct PeerStep {
  PeerModel model;
  size_t n;
  cl_mem pos = nullptr, vel = nullptr, start = nullptr;
};

std::string peerOpen(std::string* error) {
  cl_uint platforms = 0;
  // First asks only for the count, then fetches that many platform IDs.
  cl_int status = clGetPlatformIDs(0, nullptr, &platforms);
  if (status != CL_SUCCESS || platforms == 0) {
    *error = status != CL_SUCCESS ? failed("clGetPlatformIDs", status) : "no OpenCL platform is installed";
    return "";
  }
  std::vector<cl_platform_id> ids(platforms);
  clGetPlatformIDs(platforms, ids.data(), nullptr);
  cl_platform_id platform = nullptr;
  cl_device_id id = nullptr;
  for (cl_platform_id p : ids) {
    // Asks for one device of any type. The first platform that has one is used, with its first
    // device.
    if (clGetDeviceIDs(p, CL_DEVICE_TYPE_ALL, 1, &id, nullptr) == CL_SUCCESS) {
      platform = p;
      break;
    }
  }
  if (platform == nullptr) {
    *error = "no OpenCL device on any of " + std::to_string(platforms) + " platforms";
    return "";
  }
  device.context = clCreateContext(nullptr, 1, &id, nullptr, nullptr, &status);
  // The comma expression stores the reason and returns an empty description, which callers read as
  // failure.
  if (status != CL_SUCCESS) return *error = failed("clCreateContext", status), "";
  device.queue = clCreateCommandQueue(device.context, id, 0, &status);
  if (status != CL_SUCCESS) return *error = failed("clCreateCommandQueue", status), "";
  device.program = clCreateProgramWithSource(device.context, 1, &kSource, nullptr, &status);
  if (status != CL_SUCCESS) return *error = failed("clCreateProgramWithSource", status), "";
  status = clBuildProgram(device.program, 1, &id, kBuildOptions, nullptr, nullptr);
  if (status != CL_SUCCESS) {
    // Only the first line of the build log, at most 511 bytes, goes into the one-line reason.
    char log[512] = {};
    clGetProgramBuildInfo(device.program, id, CL_PROGRAM_BUILD_LOG, sizeof log - 1, log, nullptr);
    std::string first = log;
    first = first.substr(0, first.find('\n'));
    *error = failed("clBuildProgram", status) + (first.empty() ? "" : ": " + first);
    return "";
  }
  // The tiled kernel is created only when the swarm kernel was. A failure of either is reported as
  // the same call.
  device.swarm = clCreateKernel(device.program, "swarmStep", &status);
  if (status == CL_SUCCESS) device.tiled = clCreateKernel(device.program, "nbodyTiled", &status);
  if (status != CL_SUCCESS) return *error = failed("clCreateKernel", status), "";
  // A non-empty description is what marks success to the caller.
  return infoText(platform, CL_PLATFORM_NAME) + " " + infoText(platform, CL_PLATFORM_VERSION) + ": " +
         deviceText(id, CL_DEVICE_NAME);
}

PeerStep* peerPrepare(PeerModel model, const float4* pos, const float4* vel, size_t n, std::string* error) {
  // Buffers start null, so peerRelease can free a partly built step.
  auto* step = new PeerStep{model, n};
  const size_t bytes = sizeof(float4) * n;
  cl_int status = CL_SUCCESS;
  // CL_MEM_COPY_HOST_PTR copies the host data when the buffer is made. The const_cast is needed
  // only because the API takes a non-const pointer.
  step->pos = clCreateBuffer(device.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                             const_cast<float4*>(pos), &status);
  if (status == CL_SUCCESS)
    step->vel = clCreateBuffer(device.context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes,
                               const_cast<float4*>(vel), &status);
  if (status == CL_SUCCESS && model == PeerModel::nbodyTiled)
    step->start = clCreateBuffer(device.context, CL_MEM_READ_WRITE, bytes, nullptr, &status);
  // Whatever buffers were created are released here, so the caller receives either a whole step or
  // null.
  if (status != CL_SUCCESS) {
    *error = failed("clCreateBuffer", status);
    peerRelease(step);
    return nullptr;
  }
  return step;
}

std::string peerRun(PeerStep* step) {
  const cl_int n = static_cast<cl_int>(step->n);
  cl_int status = CL_SUCCESS;
  cl_kernel kernel = nullptr;
  size_t local = 0;
  // The argument indices must follow the parameter order of swarmStep in the kernel source.
  if (step->model == PeerModel::swarm) {
    const cl_float dt = kSwarmDt, pull = kSwarmPull;
    const cl_float2 accel = {{kSwarmAccel.x, kSwarmAccel.y}}, attractor = {{0, 0}};
    kernel = device.swarm;
    local = kSwarmWidth;
    // CL_SUCCESS is 0 and the errors are negative, so the OR is non-zero once any call fails. The
    // combined value is not any single call's code.
    status |= clSetKernelArg(kernel, 0, sizeof(cl_mem), &step->pos);
    status |= clSetKernelArg(kernel, 1, sizeof(cl_mem), &step->vel);
    status |= clSetKernelArg(kernel, 2, sizeof dt, &dt);
    status |= clSetKernelArg(kernel, 3, sizeof accel, &accel);
    status |= clSetKernelArg(kernel, 4, sizeof attractor, &attractor);
    status |= clSetKernelArg(kernel, 5, sizeof pull, &pull);
    status |= clSetKernelArg(kernel, 6, sizeof n, &n);
  } else {
    // The other bodies are read as they were when the step began, as ours are.
    status = clEnqueueCopyBuffer(device.queue, step->pos, step->start, 0, 0, sizeof(float4) * step->n, 0,
                                 nullptr, nullptr);
    if (status != CL_SUCCESS) return failed("clEnqueueCopyBuffer", status);
    const cl_float dt = kBodyDt, pull = kBodyPull, gravity = kGravity, softening = kSoftening;
    const cl_float2 accel = {{kBodyAccel.x, kBodyAccel.y}}, attractor = {{0, 0}};
    kernel = device.tiled;
    local = kTileWidth;
    // The argument indices must follow the parameter order of nbodyTiled in the kernel source.
    status |= clSetKernelArg(kernel, 0, sizeof(cl_mem), &step->pos);
    status |= clSetKernelArg(kernel, 1, sizeof(cl_mem), &step->vel);
    status |= clSetKernelArg(kernel, 2, sizeof(cl_mem), &step->start);
    status |= clSetKernelArg(kernel, 3, sizeof dt, &dt);
    status |= clSetKernelArg(kernel, 4, sizeof accel, &accel);
    status |= clSetKernelArg(kernel, 5, sizeof attractor, &attractor);
    status |= clSetKernelArg(kernel, 6, sizeof pull, &pull);
    status |= clSetKernelArg(kernel, 7, sizeof gravity, &gravity);
    status |= clSetKernelArg(kernel, 8, sizeof softening, &softening);
    status |= clSetKernelArg(kernel, 9, sizeof n, &n);
  }
  if (status != CL_SUCCESS) return failed("clSetKernelArg", status);
  // Rounded up to whole work-groups. For example, n = 1000 with local 64 gives 1024, so the kernel
  // receives n to tell apart the items past the end.
  const size_t global = (step->n + local - 1) / local * local;
  status = clEnqueueNDRangeKernel(device.queue, kernel, 1, nullptr, &global, &local, 0, nullptr, nullptr);
  if (status != CL_SUCCESS) return failed("clEnqueueNDRangeKernel", status);
  // Waits for the kernel, so a timed call covers the whole step.
  status = clFinish(device.queue);
  return status == CL_SUCCESS ? "" : failed("clFinish", status);
}

std::string peerRead(PeerStep* step, float4* pos, float4* vel) {
  const size_t bytes = sizeof(float4) * step->n;
  // Blocking reads (CL_TRUE): the host arrays are filled when this returns.
  cl_int status = clEnqueueReadBuffer(device.queue, step->pos, CL_TRUE, 0, bytes, pos, 0, nullptr, nullptr);
  if (status == CL_SUCCESS)
    status = clEnqueueReadBuffer(device.queue, step->vel, CL_TRUE, 0, bytes, vel, 0, nullptr, nullptr);
  return status == CL_SUCCESS ? "" : failed("clEnqueueReadBuffer", status);
}

// Accepts null and releases only the buffers that were created, so it is safe for steps that
// failed partway through preparation.
void peerRelease(PeerStep* step) {
  if (step == nullptr) return;
  for (cl_mem buffer : {step->pos, step->vel, step->start})
    if (buffer != nullptr) clReleaseMemObject(buffer);
  delete step;
}
