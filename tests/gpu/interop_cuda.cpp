// The OpenGL side of the cuda build's checks: `gl-info` (the GL context of $DISPLAY and the
// CUDA devices behind it), `time-interop` (map + step + unmap of a registered buffer) and
// `press` (a key sent to a program's window, for machines without xdotool).
// The context is made with GLX directly, so a display without a usable GL context is
// reported (exit status 3) instead of ending the process as GLUT would.
#include <GL/glew.h>  // before any other OpenGL header

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <cuda_gl_interop.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/gpu/check.h"

namespace {

constexpr int kNoContext = 3;
constexpr int kWarmup = 5;
constexpr int kTimed = 50;

int xErrors = 0;
int countXError(Display*, XErrorEvent*) {
  ++xErrors;
  return 0;
}

// A current GL context in an unmapped 1x1 window of $DISPLAY; empty, or why there is none.
std::string makeContext() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return "DISPLAY is not set";
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::string("cannot open X display ") + name;
  XSetErrorHandler(countXError);
  int attributes[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, None};
  XVisualInfo* visual = glXChooseVisual(display, DefaultScreen(display), attributes);
  if (!visual) return std::string("no GLX visual on ") + name + " (the X server lacks GLX, or its vendor's)";
  XSetWindowAttributes wa{};
  wa.colormap = XCreateColormap(display, RootWindow(display, visual->screen), visual->visual, AllocNone);
  const Window window = XCreateWindow(display, RootWindow(display, visual->screen), 0, 0, 1, 1, 0,
                                      visual->depth, InputOutput, visual->visual, CWColormap, &wa);
  GLXContext context = glXCreateContext(display, visual, nullptr, True);
  XSync(display, False);
  if (!context || xErrors) return std::string("cannot create a GL context on ") + name;
  if (!glXMakeCurrent(display, window, context))
    return std::string("cannot make a GL context current on ") + name;
  if (glewInit() != GLEW_OK) return "GLEW cannot load the OpenGL entry points";
  return "";
}

std::string glString(GLenum which) {
  const auto* s = reinterpret_cast<const char*>(glGetString(which));
  return s ? s : "?";
}

bool nvidiaRenderer() { return glString(GL_VENDOR).find("NVIDIA") != std::string::npos; }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int describeGL() {
  if (const std::string why = makeContext(); !why.empty()) {
    std::printf("SKIP  no usable GL context: %s\n", why.c_str());
    return kNoContext;
  }
  std::printf("gl-vendor %s\ngl-renderer %s\ngl-version %s\n", glString(GL_VENDOR).c_str(),
              glString(GL_RENDERER).c_str(), glString(GL_VERSION).c_str());
  if (!nvidiaRenderer()) return 0;
  unsigned count = 0;
  int devices[16];
  if (cudaError_t e = cudaGLGetDevices(&count, devices, 16, cudaGLDeviceListAll); e != cudaSuccess) {
    std::printf("FAIL  cudaGLGetDevices under an NVIDIA renderer: %s\n", cudaGetErrorString(e));
    return 1;
  }
  for (unsigned k = 0; k < count; ++k) {
    char bus[32] = "?";
    if (cudaError_t e = cudaDeviceGetPCIBusId(bus, sizeof bus, devices[k]); e != cudaSuccess) {
      std::printf("FAIL  cudaDeviceGetPCIBusId: %s\n", cudaGetErrorString(e));
      return 1;
    }
    std::printf("gl-cuda-device %s\n", bus);
  }
  return 0;
}

int timeInterop(const Module& m, const std::vector<Case>& cases) {
  const Case& c = cases.front();
  if (const std::string why = makeContext(); !why.empty()) {
    std::printf("SKIP  %s interop timing: no usable GL context: %s\n", m.name, why.c_str());
    return kNoContext;
  }
  if (!nvidiaRenderer()) {
    std::printf("SKIP  %s interop timing: no usable GL context: the renderer is %s (%s), not NVIDIA's\n",
                m.name, glString(GL_RENDERER).c_str(), glString(GL_VENDOR).c_str());
    return kNoContext;
  }
  // From here on every failure is the interop's own, under NVIDIA's OpenGL: FAIL.
  const auto failed = [&](cudaError_t e, const char* call) {
    if (e == cudaSuccess) return false;
    std::printf("FAIL  %s interop: %s: %s\n", m.name, call, cudaGetErrorString(e));
    return true;
  };
  // As in the programs, the device binding's result only informs: the calls after it decide.
  if (cudaError_t e = cudaGLSetGLDevice(0); e != cudaSuccess)
    std::printf("note  cudaGLSetGLDevice(0): %s (not examined, as in the programs)\n", cudaGetErrorString(e));
  // The buffer holds the seeded positions (as many as fit), so the step does real work.
  const int n = static_cast<int>(std::min(m.vboBytes / sizeof(float4), c.pos.size()));
  GLuint vbo = 0;
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m.vboBytes), nullptr, GL_DYNAMIC_DRAW);
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(n * sizeof(float4)), c.pos.data());
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  if (failed(cudaGLRegisterBufferObject(vbo), "cudaGLRegisterBufferObject")) return 1;
  float4* vel = nullptr;
  if (failed(cudaMalloc(&vel, n * sizeof(float4)), "cudaMalloc") ||
      failed(cudaMemcpy(vel, c.vel.data(), n * sizeof(float4), cudaMemcpyHostToDevice), "cudaMemcpy"))
    return 1;

  const Kernel& k = m.kernels.front();
  std::vector<double> samples;
  for (int r = 0; r < kWarmup + kTimed; ++r) {
    const auto start = std::chrono::steady_clock::now();
    void* p = nullptr;
    if (failed(cudaGLMapBufferObject(&p, vbo), "cudaGLMapBufferObject")) return 1;
    const cudaError_t launched =
        k.launch(static_cast<float4*>(p), vel, c.dt, c.accel, n, c.attractors.front());
    if (failed(cudaGLUnmapBufferObject(vbo), "cudaGLUnmapBufferObject") || failed(launched, k.name)) return 1;
    if (r >= kWarmup)
      samples.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf(
      "time  %s interop: map + %s + unmap on a registered %zu-byte buffer (%s): %.1f us/cycle (median of "
      "%d)\n",
      m.name, k.name, m.vboBytes, glString(GL_RENDERER).c_str(), median(samples), kTimed);
  // The programs' quit path: the buffer deleted first, then unregistered.
  glDeleteBuffers(1, &vbo);
  if (failed(cudaGLUnregisterBufferObject(vbo), "cudaGLUnregisterBufferObject")) return 1;
  cudaFree(vel);
  return 0;
}

namespace {

Window findWindow(Display* display, Window under, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, under, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match) return under;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  Window found = 0;
  if (XQueryTree(display, under, &root, &parent, &children, &count)) {
    for (unsigned k = 0; k < count && !found; ++k) found = findWindow(display, children[k], title);
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

int pressKey(const std::string& title, const std::string& key) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::printf("FAIL  press: cannot open X display %s\n",
                std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 1;
  }
  const Window window = findWindow(display, DefaultRootWindow(display), title);
  const KeySym symbol = XStringToKeysym(key.c_str());
  if (!window || symbol == NoSymbol) {
    std::printf("FAIL  press: %s\n", window ? "no such key" : ("no window titled " + title).c_str());
    XCloseDisplay(display);
    return 1;
  }
  // A synthetic press and release delivered to the window itself, as xdotool's --window does.
  XKeyEvent event{};
  event.display = display;
  event.window = window;
  event.root = DefaultRootWindow(display);
  event.time = CurrentTime;
  event.same_screen = True;
  event.keycode = XKeysymToKeycode(display, symbol);
  for (const int type : {KeyPress, KeyRelease}) {
    event.type = type;
    XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask,
               reinterpret_cast<XEvent*>(&event));
  }
  XFlush(display);
  XCloseDisplay(display);
  return 0;
}
