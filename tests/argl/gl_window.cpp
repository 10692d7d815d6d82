#include "gl_window.h"

#include <GL/freeglut.h>

#include <chrono>
#include <thread>

namespace {
int window = 0;

void displayNothing() {}
} // namespace

bool useTestWindow(int width, int height)
{
    if (window == 0) {
        int argc = 1;
        char name[] = "argl-test";
        char *argv[] = {name, nullptr};
        glutInit(&argc, argv);
        glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
        glutInitWindowPosition(0, 0);
        glutInitWindowSize(width, height);
        window = glutCreateWindow("argl test");
        glutDisplayFunc(displayNothing);
    }
    glutSetWindow(window);
    if (glutGet(GLUT_WINDOW_WIDTH) != width || glutGet(GLUT_WINDOW_HEIGHT) != height)
        glutReshapeWindow(width, height);
    // Until the window system has carried the size out (at most a minute).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        glutMainLoopEvent();
        if (glutGet(GLUT_WINDOW_WIDTH) == width && glutGet(GLUT_WINDOW_HEIGHT) == height)
            break;
        if (std::chrono::steady_clock::now() > end)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    glutSetWindow(window);
    // The GL drawable follows a new window size after a buffer swap, as it
    // does in a running program.
    glutSwapBuffers();
    return glutGet(GLUT_WINDOW_WIDTH) == width && glutGet(GLUT_WINDOW_HEIGHT) == height;
}

std::vector<unsigned char> readBack(int x, int y, int width, int height)
{
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
    glFinish();
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}
