// Marker list loader: a count line, then four data lines per marker (name,
// pattern file, width, centre). Comment ("#") and blank lines are skipped.
#include "markers/markers.h"

#include <ar/ar.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static char failure[1024] = "";

const char *markerListFailure(void)
{
    return failure;
}

// Where the loader is in its file: the physical lines started so far, and
// whether the next read starts a new line (a line longer than the buffer
// is read in pieces).
struct ListPosition {
    int lines;
    int atLineStart;
};

// A line is blank when its first character is the line end (LF or CR LF).
static int isBlankLine(const char *line)
{
    return line[0] == '\n' || (line[0] == '\r' && (line[1] == '\n' || line[1] == '\0'));
}

// readDataLine, counting lines: afterwards position->lines is the number of
// the line the data line starts on, or of the last line when the file ends.
static char *readCountedDataLine(char *buffer, int size, FILE *file, ListPosition *position)
{
    char *line;
    do {
        line = fgets(buffer, size, file);
        if (line != NULL) {
            if (position->atLineStart) {
                position->lines++;
            }
            size_t length = strlen(line);
            position->atLineStart = length > 0 && line[length - 1] == '\n';
        }
    } while (line != NULL && (isBlankLine(line) || line[0] == '#'));
    return line;
}

char *readDataLine(char *buffer, int size, FILE *file)
{
    ListPosition position = {0, 1};
    return readCountedDataLine(buffer, size, file, &position);
}

static void setFailure(const char *path, const ListPosition *position, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

static void setFailure(const char *path, const ListPosition *position, const char *format, ...)
{
    int used = position->lines > 0 ? snprintf(failure, sizeof(failure), "%s, line %d: ", path, position->lines)
                                   : snprintf(failure, sizeof(failure), "%s: ", path);
    if (used < 0 || (size_t)used >= sizeof(failure)) {
        return;
    }
    va_list args;
    va_start(args, format);
    vsnprintf(failure + used, sizeof(failure) - (size_t)used, format, args);
    va_end(args);
}

// Whether a file holds a whole pattern: 3072 whole numbers from 0 to 255.
static int holdsPattern(FILE *file)
{
    for (int i = 0; i < 3072; i++) {
        char token[64];
        char *end;
        if (fscanf(file, "%63s", token) != 1) {
            return 0;
        }
        errno = 0;
        long value = strtol(token, &end, 10);
        if (end == token || *end != '\0' || errno != 0 || value < 0 || value > 255) {
            return 0;
        }
    }
    return 1;
}

// Says why the pattern loader refused a marker's pattern file.
static void setPatternFailure(const char *path, const ListPosition *position, int index, const char *patternPath)
{
    FILE *pattern = fopen(patternPath, "r");
    if (pattern == NULL) {
        setFailure(path, position, "marker %d's pattern file %s cannot be opened (%s)", index, patternPath,
                   strerror(errno));
        return;
    }
    struct stat status;
    int regular = fstat(fileno(pattern), &status) == 0 && S_ISREG(status.st_mode);
    int whole = regular && holdsPattern(pattern);
    fclose(pattern);
    if (!regular) {
        setFailure(path, position, "marker %d's pattern file %s is not a file", index, patternPath);
    } else if (!whole) {
        setFailure(path, position, "marker %d's pattern file %s is not a pattern (it needs 3072 numbers from 0 to 255)",
                   index, patternPath);
    } else {
        setFailure(path, position, "marker %d's pattern file %s does not fit: the pattern table holds %d patterns",
                   index, patternPath, AR_PATT_NUM_MAX);
    }
}

// Says why there is no next data line: the file could not be read (a
// folder, say), or it ended where `missing` should come.
static void setMissingLine(const char *path, FILE *file, const ListPosition *position, const char *missing)
{
    if (ferror(file)) {
        setFailure(path, position, "cannot be read (%s)", strerror(errno));
    } else {
        setFailure(path, position, "the file ends %s", missing);
    }
}

// Reads a marker's next data line; without one says which line is missing.
static char *readMarkerLine(char *buffer, FILE *file, ListPosition *position, const char *path, int index,
                            const char *what)
{
    char *line = readCountedDataLine(buffer, 256, file, position);
    if (line == NULL) {
        char missing[64];
        snprintf(missing, sizeof(missing), "before marker %d's %s", index, what);
        setMissingLine(path, file, position, missing);
    }
    return line;
}

// Reads the four data lines of marker number index (from 0) of count; 1
// or 0.
static int readMarker(FILE *file, ListPosition *position, const char *path, MarkerObject *object, int index,
                      int count)
{
    char buffer[256];
    char patternPath[256];

    object->visible = 0;

    if (readCountedDataLine(buffer, sizeof(buffer), file, position) == NULL) {
        char missing[64];
        snprintf(missing, sizeof(missing), "after %d of its %d markers", index, count);
        setMissingLine(path, file, position, missing);
        return 0;
    }
    if (sscanf(buffer, "%255s", object->name) != 1) {
        setFailure(path, position, "marker %d's name line holds no name", index);
        return 0;
    }
    printf("Read in No.%d \n", index + 1);

    if (readMarkerLine(buffer, file, position, path, index, "pattern file") == NULL) {
        return 0;
    }
    if (sscanf(buffer, "%255s", patternPath) != 1) {
        setFailure(path, position, "marker %d's pattern line holds no file name", index);
        return 0;
    }
    object->patternId = arLoadPatt(patternPath);
    if (object->patternId < 0) {
        setPatternFailure(path, position, index, patternPath);
        return 0;
    }

    if (readMarkerLine(buffer, file, position, path, index, "width") == NULL) {
        return 0;
    }
    if (sscanf(buffer, "%lf", &object->width) != 1) {
        setFailure(path, position, "marker %d's width is not a number", index);
        return 0;
    }

    if (readMarkerLine(buffer, file, position, path, index, "centre") == NULL) {
        return 0;
    }
    if (sscanf(buffer, "%lf %lf", &object->center[0], &object->center[1]) != 2) {
        setFailure(path, position, "marker %d's centre needs two numbers (x y)", index);
        return 0;
    }
    return 1;
}

MarkerObject *loadMarkerList(const char *path, int *count)
{
    char buffer[256];
    ListPosition position = {0, 1};

    failure[0] = '\0';
    printf("Opening Data File %s\n", path);
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        setFailure(path, &position, "cannot be opened (%s)", strerror(errno));
        printf("Can't find the file - quitting \n");
        return NULL;
    }

    if (readCountedDataLine(buffer, sizeof(buffer), file, &position) == NULL) {
        setMissingLine(path, file, &position, "before the number of markers");
        fclose(file);
        return NULL;
    }
    if (sscanf(buffer, "%d", count) != 1) {
        char word[41] = "";
        if (sscanf(buffer, "%40s", word) == 1) {
            setFailure(path, &position, "the number of markers is not a whole number (\"%s\")", word);
        } else {
            setFailure(path, &position, "the number of markers is missing (a line of spaces)");
        }
        fclose(file);
        return NULL;
    }
    printf("About to load %d Models\n", *count);

    // A count of 0 still gets a block of its own, so success is never null.
    // The records start cleared: no field is left unwritten, the pose
    // included, whatever happens to it later.
    MarkerObject *objects = NULL;
    if (*count < 0) {
        setFailure(path, &position, "the number of markers is negative (%d)", *count);
    } else {
        size_t records = *count > 0 ? (size_t)*count : 1;
        objects = (MarkerObject *)calloc(records, sizeof(MarkerObject));
        if (objects == NULL) {
            setFailure(path, &position, "no memory for %d markers", *count);
        }
    }
    if (objects == NULL) {
        fclose(file);
        return NULL;
    }

    for (int i = 0; i < *count; i++) {
        if (!readMarker(file, &position, path, &objects[i], i, *count)) {
            fclose(file);
            free(objects);
            return NULL;
        }
    }

    fclose(file);
    return objects;
}
