/*
 * Mouse input moves the shared attractor. Pressing a button sets it to the cursor, and dragging
 * with the left button held keeps it there and asks for a redraw.
 */
#include "common/pointer.h"

#include <GL/freeglut.h>

#include "common/frame.h"

float3 attractor = {0, 0, 0};
int buttonDown[2] = {0, 0};

// Maps pixels across kWindowSize to view coordinates from -1 to 1. For y the sign is flipped, so
// the top row maps to +1, and the middle of the window maps to 0 on both axes.
float pixelToViewX(int x) { return static_cast<float>((x / double(kWindowSize) - 0.5) * 2); }
float pixelToViewY(int y) { return static_cast<float>((y / double(kWindowSize) - 0.5) * -2); }

void mouse(int button, int state, int x, int y) {
  if (button < GLUT_LEFT_BUTTON || button > GLUT_RIGHT_BUTTON) return;
  // Middle and right buttons share slot 1; only slot 0 drives motion.
  const int slot = button == GLUT_RIGHT_BUTTON ? 1 : button;
  if (state == GLUT_DOWN) {
    buttonDown[slot] = 1;
    attractor.x = pixelToViewX(x);
    attractor.y = pixelToViewY(y);
  } else if (state == GLUT_UP) {
    buttonDown[slot] = 0;
  }
}

void motion(int x, int y) {
  if (buttonDown[0] == 0) return;
  attractor.x = pixelToViewX(x);
  attractor.y = pixelToViewY(y);
  glutPostRedisplay();
}
