// One GLUT window per test binary, resizable, with read-back of the back
// buffer (what was drawn, before any swap).
#ifndef FENLOW_TESTS_ARGL_GL_WINDOW_H
#define FENLOW_TESTS_ARGL_GL_WINDOW_H

#include <vector>

// Creates the window on first use, then resizes it; makes it current.
// Returns false when no window of that size could be had.
bool useTestWindow(int width, int height);

// RGB bytes of a rectangle of the back buffer, rows bottom first.
std::vector<unsigned char> readBack(int x, int y, int width, int height);

#endif
