// Commands the program's hints name: its own path, its tools' paths, shell
// words.
#include "app/app.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

// The program as it was started, for commands that work from here.
const char *programPath = "";

// Writes word to f as one shell word, quoted when it needs to be.
void printShellWord(FILE *f, const char *word)
{
    if (word[0] != '\0' &&
        strspn(word, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-") == strlen(word)) {
        fputs(word, f);
        return;
    }
    fputc('\'', f);
    for (const char *c = word; *c != '\0'; c++) {
        if (*c == '\'') {
            fputs("'\\''", f);
        } else {
            fputc(*c, f);
        }
    }
    fputc('\'', f);
}

// One of Fenlow's tools (tools/<folder>/<tool> in the build) as a command
// that works from the working folder: beside the program as it was
// started, in the build tree or installed; else its bare name.
const char *fenlowToolPath(const char *folder, const char *tool)
{
    static char path[2][1024];
    static int next = 0;
    char *out = path[next];
    next = 1 - next;
    const char *slash = strrchr(programPath, '/');
    if (slash != NULL) {
        int folderLength = (int)(slash - programPath);
        // In a build tree the program is <build>/src/fenlow and the tools
        // <build>/tools/<folder>/<tool>; installed, they sit side by side.
        if (folderLength >= 3 && strncmp(slash - 3, "src", 3) == 0 && (folderLength == 3 || slash[-4] == '/')) {
            int buildLength = folderLength == 3 ? 0 : folderLength - 4;
            if (buildLength == 0) {
                snprintf(out, sizeof(path[0]), "%stools/%s/%s", programPath[0] == '/' ? "/" : "", folder, tool);
            } else {
                snprintf(out, sizeof(path[0]), "%.*s/tools/%s/%s", buildLength, programPath, folder, tool);
            }
            if (access(out, X_OK) == 0) {
                return out;
            }
        }
        snprintf(out, sizeof(path[0]), "%.*s/%s", folderLength, programPath, tool);
        if (access(out, X_OK) == 0) {
            return out;
        }
    }
    return tool;
}

