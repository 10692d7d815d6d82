// Marker list file reader: the format alone, with no pattern loading, so
// the program and the tools read a list by the same rules.
#ifndef FENLOW_MARKERLIST_H
#define FENLOW_MARKERLIST_H

#include <stdio.h>

// One marker as its four data lines give it.
struct MarkerListEntry {
    char name[256];
    char patternPath[256];
    // The file patternPath names: as named (from the working folder), else
    // beside the list, else beside the list's folder (the run folder, for
    // Data/object_data2 naming "Data/patt.x"); as named when none opens.
    char patternFile[1024];
    double width;
    double center[2];
    int patternLine; // line of the pattern path (counted from 1)
    int widthLine;   // line of the width
};

// A list as far as it could be read. Reading stops at the first fault and
// keeps what came before it.
struct MarkerList {
    int opened;        // 1 when the file opened
    int haveCount;     // 1 when the count line parsed
    int count;         // the count as written (negative counts included)
    int countLine;     // line of the count
    MarkerListEntry *entries; // the markers read whole, in list order
    int entryCount;
    // The marker at which reading stopped: 0 nothing of it was read, 1 its
    // name, 2 its name and pattern path (in `partial`).
    int partialFields;
    MarkerListEntry partial;
    int complete;      // 1 when all `count` markers were read
    // Why not complete, as one line without a line end: the file, the line
    // (comments and blank lines included) and what was wrong.
    char failure[1024];
};

// Reads the list at path into *list (always filled; release it with
// freeMarkerList). Returns list->complete.
int readMarkerList(const char *path, MarkerList *list);

void freeMarkerList(MarkerList *list);

// Formats "<path>, line <line>: <what>" (or "<path>: <what>" for line 0)
// into buffer, the way a list's faults are told.
void formatMarkerListFailure(char *buffer, size_t size, const char *path, int line, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// Why an entry's pattern file cannot be used, told as the list's faults
// are ("<path>, line <n>: marker <index>'s pattern file <file> ..."): it
// cannot be opened, is not a file or is not a pattern (3072 numbers from 0
// to 255); when it is a whole pattern, that the pattern table (of
// tableSize) is full. Returns 1 when the file holds a whole pattern.
int describePatternFile(char *buffer, size_t size, const char *path, const MarkerListEntry *entry, int index,
                        int tableSize);

// Checks every pattern file of a list read (and that of the marker reading
// stopped at, when its pattern line was read) as describePatternFile
// does; 1 when all hold whole patterns, else 0 with the first fault in
// buffer.
int checkMarkerListPatterns(const MarkerList *list, const char *path, char *buffer, size_t size);

// Reads lines until one that is neither blank nor a comment; null at end.
char *readDataLine(char *buffer, int size, FILE *file);

#endif
