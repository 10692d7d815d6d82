// Marker list loader: a count line, then four data lines per marker (name,
// pattern file, width, centre). Comment ("#") and blank lines are skipped.
#include "markers/markers.h"

#include <ar/ar.h>

#include <stdio.h>
#include <stdlib.h>

// A line is blank when its first character is the line end (LF or CR LF).
static int isBlankLine(const char *line)
{
    return line[0] == '\n' || (line[0] == '\r' && (line[1] == '\n' || line[1] == '\0'));
}

char *readDataLine(char *buffer, int size, FILE *file)
{
    char *line;
    do {
        line = fgets(buffer, size, file);
    } while (line != NULL && (isBlankLine(line) || line[0] == '#'));
    return line;
}

// Reads the four data lines of marker number index (from 0); 1 or 0.
static int readMarker(FILE *file, MarkerObject *object, int index)
{
    char buffer[256];
    char patternPath[256];

    object->visible = 0;

    if (readDataLine(buffer, sizeof(buffer), file) == NULL ||
        sscanf(buffer, "%255s", object->name) != 1) {
        return 0;
    }
    printf("Read in No.%d \n", index + 1);

    if (readDataLine(buffer, sizeof(buffer), file) == NULL ||
        sscanf(buffer, "%255s", patternPath) != 1) {
        return 0;
    }
    object->patternId = arLoadPatt(patternPath);
    if (object->patternId < 0) {
        return 0;
    }

    if (readDataLine(buffer, sizeof(buffer), file) == NULL ||
        sscanf(buffer, "%lf", &object->width) != 1) {
        return 0;
    }

    if (readDataLine(buffer, sizeof(buffer), file) == NULL ||
        sscanf(buffer, "%lf %lf", &object->center[0], &object->center[1]) != 2) {
        return 0;
    }
    return 1;
}

MarkerObject *loadMarkerList(const char *path, int *count)
{
    char buffer[256];

    printf("Opening Data File %s\n", path);
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        printf("Can't find the file - quitting \n");
        return NULL;
    }

    if (readDataLine(buffer, sizeof(buffer), file) == NULL || sscanf(buffer, "%d", count) != 1) {
        fclose(file);
        return NULL;
    }
    printf("About to load %d Models\n", *count);

    // A count of 0 still gets a block of its own, so success is never null.
    MarkerObject *objects = NULL;
    if (*count >= 0) {
        size_t records = *count > 0 ? (size_t)*count : 1;
        objects = (MarkerObject *)malloc(records * sizeof(MarkerObject));
    }
    if (objects == NULL) {
        fclose(file);
        return NULL;
    }

    for (int i = 0; i < *count; i++) {
        if (!readMarker(file, &objects[i], i)) {
            fclose(file);
            free(objects);
            return NULL;
        }
    }

    fclose(file);
    return objects;
}
