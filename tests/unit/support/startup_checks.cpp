/*
 * Checks the start-up state that the GL-backed tests share. readBuffer copies a GL array buffer
 * back to the host. expectSharedBuffers checks that posVbo and colorVbo exist, are distinct, hold
 * 16 bytes per particle and map through CUDA interop, and that the position buffer's x, y and z
 * match the host positions. expectDeviceCopy compares a device array with its host source bit for
 * bit. Callers pass the array binding recorded after start-up, and each GL helper rebinds it
 * before returning.
 */
#include "support/startup_checks.h"

#include <cuda_gl_interop.h>
#include <gtest/gtest.h>

#include "common/vbo.h"
#include "tests/bits.h"

std::vector<float4> readBuffer(GLuint buffer, int count, GLint binding) {
  std::vector<float4> data(static_cast<size_t>(count));
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  // Each float4 is 16 bytes, and widening count to GLsizeiptr before multiplying keeps a large
  // count from overflowing int.
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, 16 * GLsizeiptr{count}, data.data());
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(binding));
  return data;
}

void expectSharedBuffers(int count, const float4* hostPos, GLint binding) {
  EXPECT_NE(posVbo, 0u);
  EXPECT_NE(colorVbo, 0u);
  EXPECT_NE(posVbo, colorVbo);
  EXPECT_EQ(binding, static_cast<GLint>(posVbo)) << "the position fill leaves posVbo bound";
  for (GLuint buffer : {posVbo, colorVbo}) {
    GLint size = 0;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, 16 * count);
    void* mapped = nullptr;
    // Mapping succeeds only for a buffer registered with CUDA, and unmapping straight away leaves
    // it free for GL again.
    EXPECT_EQ(cudaGLMapBufferObject(&mapped, buffer), cudaSuccess) << "registered by createVBO";
    EXPECT_EQ(cudaGLUnmapBufferObject(buffer), cudaSuccess);
  }
  glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(binding));

  const std::vector<float4> position = readBuffer(posVbo, count, binding);
  int differ = 0;
  // The w component is not compared, and sameBits matches bit patterns, so -0 against +0 counts as
  // a difference.
  for (int i = 0; i < count; ++i)
    differ += !sameBits(position[i].x, hostPos[i].x) || !sameBits(position[i].y, hostPos[i].y) ||
              !sameBits(position[i].z, hostPos[i].z);
  EXPECT_EQ(differ, 0);
}

void expectDeviceCopy(const float4* devVel, const float4* hostVel, int count) {
  std::vector<float4> device(static_cast<size_t>(count));
  ASSERT_EQ(cudaMemcpy(device.data(), devVel, 16 * static_cast<size_t>(count), cudaMemcpyDeviceToHost),
            cudaSuccess);
  int differ = 0;
  for (int i = 0; i < count; ++i) differ += !sameBits(device[i], hostVel[i]);
  EXPECT_EQ(differ, 0);
}
