// Marker list reader: a count line, then four data lines per marker (name,
// pattern file, width, centre). Comment ("#") and blank lines are skipped.
#include "markers/markerlist.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Where the reader is in its file: the physical lines started so far, and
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

void formatMarkerListFailure(char *buffer, size_t size, const char *path, int line, const char *format, ...)
{
    int used = line > 0 ? snprintf(buffer, size, "%s, line %d: ", path, line) : snprintf(buffer, size, "%s: ", path);
    if (used < 0 || (size_t)used >= size) {
        return;
    }
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + used, size - (size_t)used, format, args);
    va_end(args);
}

// The reader's state while it works through one file.
struct ListReading {
    const char *path;
    FILE *file;
    ListPosition position;
    MarkerList *list;
};

// Says why there is no next data line: the file could not be read (a
// folder, say), or it ended where `missing` should come.
static void setMissingLine(ListReading *reading, const char *missing)
{
    MarkerList *list = reading->list;
    if (ferror(reading->file)) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "cannot be read (%s)", strerror(errno));
    } else {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "the file ends %s", missing);
    }
}

// Reads a marker's next data line; without one says which line is missing.
static char *readMarkerLine(char *buffer, ListReading *reading, int index, const char *what)
{
    char *line = readCountedDataLine(buffer, 256, reading->file, &reading->position);
    if (line == NULL) {
        char missing[64];
        snprintf(missing, sizeof(missing), "before marker %d's %s", index, what);
        setMissingLine(reading, missing);
    }
    return line;
}

// Reads the four data lines of marker number index (from 0) into
// list->partial; 1 when all four parse.
static int readMarker(ListReading *reading, int index)
{
    MarkerList *list = reading->list;
    MarkerListEntry *entry = &list->partial;
    char buffer[256];

    memset(entry, 0, sizeof(*entry));
    list->partialFields = 0;
    if (readCountedDataLine(buffer, sizeof(buffer), reading->file, &reading->position) == NULL) {
        char missing[64];
        snprintf(missing, sizeof(missing), "after %d of its %d markers", index, list->count);
        setMissingLine(reading, missing);
        return 0;
    }
    if (sscanf(buffer, "%255s", entry->name) != 1) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "marker %d's name line holds no name", index);
        return 0;
    }
    list->partialFields = 1;

    if (readMarkerLine(buffer, reading, index, "pattern file") == NULL) {
        return 0;
    }
    if (sscanf(buffer, "%255s", entry->patternPath) != 1) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "marker %d's pattern line holds no file name", index);
        return 0;
    }
    entry->patternLine = reading->position.lines;
    list->partialFields = 2;

    if (readMarkerLine(buffer, reading, index, "width") == NULL) {
        return 0;
    }
    if (sscanf(buffer, "%lf", &entry->width) != 1) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "marker %d's width is not a number", index);
        return 0;
    }

    if (readMarkerLine(buffer, reading, index, "centre") == NULL) {
        return 0;
    }
    if (sscanf(buffer, "%lf %lf", &entry->center[0], &entry->center[1]) != 2) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "marker %d's centre needs two numbers (x y)", index);
        return 0;
    }
    return 1;
}

// Keeps list->partial as the next whole entry; 0 without memory for it.
static int keepEntry(MarkerList *list, int *capacity)
{
    if (list->entryCount == *capacity) {
        int grown = *capacity > 0 ? *capacity * 2 : 8;
        MarkerListEntry *entries = (MarkerListEntry *)realloc(list->entries, (size_t)grown * sizeof(MarkerListEntry));
        if (entries == NULL) {
            return 0;
        }
        list->entries = entries;
        *capacity = grown;
    }
    list->entries[list->entryCount++] = list->partial;
    list->partialFields = 0;
    return 1;
}

// Reads the count and the markers of an open file.
static void readOpenList(ListReading *reading)
{
    MarkerList *list = reading->list;
    char buffer[256];

    if (readCountedDataLine(buffer, sizeof(buffer), reading->file, &reading->position) == NULL) {
        setMissingLine(reading, "before the number of markers");
        return;
    }
    if (sscanf(buffer, "%d", &list->count) != 1) {
        char word[41] = "";
        if (sscanf(buffer, "%40s", word) == 1) {
            formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                    "the number of markers is not a whole number (\"%s\")", word);
        } else {
            formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                    "the number of markers is missing (a line of spaces)");
        }
        return;
    }
    list->haveCount = 1;
    list->countLine = reading->position.lines;
    if (list->count < 0) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "the number of markers is negative (%d)", list->count);
        return;
    }

    int capacity = 0;
    for (int i = 0; i < list->count; i++) {
        if (!readMarker(reading, i)) {
            return;
        }
        if (!keepEntry(list, &capacity)) {
            formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                    "no memory for %d markers", list->count);
            return;
        }
    }
    list->complete = 1;
}

int readMarkerList(const char *path, MarkerList *list)
{
    memset(list, 0, sizeof(*list));
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), path, 0, "cannot be opened (%s)",
                                strerror(errno));
        return 0;
    }
    list->opened = 1;
    ListReading reading = {path, file, {0, 1}, list};
    readOpenList(&reading);
    fclose(file);
    return list->complete;
}

void freeMarkerList(MarkerList *list)
{
    free(list->entries);
    list->entries = NULL;
    list->entryCount = 0;
}
