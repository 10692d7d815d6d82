// Marker list reader: a count line, then four data lines per marker (name,
// pattern file, width, centre). Comment ("#") and blank lines are skipped.
#include "markers/markerlist.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

// Where the reader is in its file: the physical lines started so far, and
// whether the next read starts a new line (a line longer than the buffer
// is read in pieces).
struct ListPosition {
    // 0 until the first read, so a fault in an empty file is told without a line number.
    int lines;
    int atLineStart;
};

// A line is blank when its first character is the line end (LF or CR LF).
static int isBlankLine(const char *line)
{
    // A lone CR before the terminator covers a last line without LF. A line of spaces is not blank
    // here: it reaches the field parsers, which report it as holding no value.
    return line[0] == '\n' || (line[0] == '\r' && (line[1] == '\n' || line[1] == '\0'));
}

// readDataLine, counting lines: afterwards position->lines is the number of
// the line the data line starts on, or of the last line when the file ends.
static char *readCountedDataLine(char *buffer, int size, FILE *file, ListPosition *position)
{
    char *line;
    do {
        // fgets delivers at most size - 1 characters. With a 256-byte buffer a 600-character line
        // comes as pieces of 255, 255 and 90, and only the first raises the count, because
        // atLineStart stays 0 until a piece ends in LF.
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
    // The count starts afresh on each call and is dropped, so a caller can read on through the
    // same stream without keeping a position.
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
    // fgets returns null both for an error and at the end, and only ferror tells them apart. On
    // Linux a folder opens for reading and fails at the first read, so it ends up here.
    if (ferror(reading->file)) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "cannot be read (%s)", strerror(errno));
    } else {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "the file ends %s", missing);
    }
}

// The folder part of path ("." for none, "/" for the root).
static void folderOf(const char *path, char *out, size_t size)
{
    // "Data/object_data2" gives "Data", and "Data" in turn gives ".", so applying this twice
    // climbs from the list to the run folder.
    const char *slash = strrchr(path, '/');
    if (slash == NULL) {
        snprintf(out, size, ".");
    } else if (slash == path) {
        snprintf(out, size, "/");
    } else {
        snprintf(out, size, "%.*s", (int)(slash - path), path);
    }
}

static int opensForReading(const char *path)
{
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        return 0;
    }
    fclose(file);
    return 1;
}

// Fills entry->patternFile from entry->patternPath (see the header).
static void findPatternFile(const char *listPath, MarkerListEntry *entry)
{
    char listFolder[1024], runFolder[1024], candidate[2048];
    // The path as named is stored before any search, so the entry keeps it when no candidate
    // opens. An absolute path is not tried beside the list.
    snprintf(entry->patternFile, sizeof(entry->patternFile), "%s", entry->patternPath);
    if (opensForReading(entry->patternPath) || entry->patternPath[0] == '/') {
        return;
    }
    folderOf(listPath, listFolder, sizeof(listFolder));
    folderOf(listFolder, runFolder, sizeof(runFolder));
    const char *folders[2] = {listFolder, runFolder};
    // For the list /run/Data/object_data2 naming Data/patt.x, this tries /run/Data/Data/patt.x,
    // then /run/Data/patt.x. The first that opens wins.
    for (int i = 0; i < 2; i++) {
        int length = snprintf(candidate, sizeof(candidate), "%s/%s", folders[i], entry->patternPath);
        // The length is checked against the destination, so a path too long for patternFile is
        // passed over rather than cut to another name. The copy takes one byte more for the
        // terminator.
        if (length > 0 && (size_t)length < sizeof(entry->patternFile) && opensForReading(candidate)) {
            memcpy(entry->patternFile, candidate, (size_t)length + 1);
            return;
        }
    }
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
        // strtol sets errno on overflow but does not clear it, so an older error would otherwise
        // reject a good number.
        errno = 0;
        long value = strtol(token, &end, 10);
        // The whole token has to be the number: "12.5" and "7x" stop early at end and fail, as
        // does "256" by its range.
        if (end == token || *end != '\0' || errno != 0 || value < 0 || value > 255) {
            return 0;
        }
    }
    return 1;
}

int describePatternFile(char *buffer, size_t size, const char *path, const MarkerListEntry *entry, int index,
                        int tableSize)
{
    const char *file = entry->patternFile[0] != '\0' ? entry->patternFile : entry->patternPath;
    int line = entry->patternLine;
    FILE *pattern = fopen(file, "r");
    if (pattern == NULL) {
        formatMarkerListFailure(buffer, size, path, line, "marker %d's pattern file %s cannot be opened (%s)", index,
                                file, strerror(errno));
        return 0;
    }
    struct stat status;
    // The type is asked of the open stream, so it belongs to the very file that is read next. Only
    // a regular file is parsed.
    int regular = fstat(fileno(pattern), &status) == 0 && S_ISREG(status.st_mode);
    int whole = regular && holdsPattern(pattern);
    fclose(pattern);
    if (!regular) {
        formatMarkerListFailure(buffer, size, path, line, "marker %d's pattern file %s is not a file", index, file);
    } else if (!whole) {
        formatMarkerListFailure(buffer, size, path, line,
                                "marker %d's pattern file %s is not a pattern (it needs 3072 numbers from 0 to 255)",
                                index, file);
    } else {
        formatMarkerListFailure(buffer, size, path, line,
                                "marker %d's pattern file %s does not fit: the pattern table holds %d patterns", index,
                                file, tableSize);
    }
    // The buffer is filled in either case. With a return of 1 its text speaks of the table size,
    // and it applies only if the caller really found the table full.
    return whole;
}

int checkMarkerListPatterns(const MarkerList *list, const char *path, char *buffer, size_t size)
{
    // The extra round at i == entryCount looks at the marker where reading stopped. With three
    // whole entries and a bad width in marker 3, its pattern is still checked. After a complete
    // list partialFields is 0 and the loop ends there.
    for (int i = 0; i <= list->entryCount; i++) {
        const MarkerListEntry *entry = i < list->entryCount ? &list->entries[i] : &list->partial;
        if (i == list->entryCount && list->partialFields < 2) {
            break;
        }
        // The table size is passed as 0 because its message is never handed on: the text is used
        // only on failure and emptied after the last good pattern.
        if (!describePatternFile(buffer, size, path, entry, i, 0)) {
            return 0;
        }
    }
    buffer[0] = '\0';
    return 1;
}

// Reads a marker's next data line; without one says which line is missing.
static char *readMarkerLine(char *buffer, ListReading *reading, int index, const char *what)
{
    // The size is written out since buffer is only a pointer here; callers must pass at least 256
    // bytes.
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

    // Clears what the previous marker left. From here partialFields rises only once a field is in
    // place, so it tells which parts of partial may be used after a fault.
    memset(entry, 0, sizeof(*entry));
    list->partialFields = 0;
    if (readCountedDataLine(buffer, sizeof(buffer), reading->file, &reading->position) == NULL) {
        char missing[64];
        snprintf(missing, sizeof(missing), "after %d of its %d markers", index, list->count);
        setMissingLine(reading, missing);
        return 0;
    }
    // Takes the first word only, at most 255 characters plus the terminator, which fits the array.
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
    // Kept now, because the next read moves the position on.
    entry->patternLine = reading->position.lines;
    findPatternFile(reading->path, entry);
    list->partialFields = 2;

    if (readMarkerLine(buffer, reading, index, "width") == NULL) {
        return 0;
    }
    // Set before the number is parsed, so the line is known even when the width is faulty.
    entry->widthLine = reading->position.lines;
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
    // Room grows 8, 16, 32 and so on as markers are read, so a huge count in the file reserves
    // nothing by itself. The result goes to a separate pointer first: when realloc fails, the old
    // array stays valid and owned by the list. Growing may move the array, so pointers into it do
    // not last over this call.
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
    // The marker now counts as whole; leaving the old value would have it checked a second time as
    // partial.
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
    // Leading digits are enough: "12 markers" gives 12. Otherwise the first word is quoted in the
    // message, if the line has one.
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
    // Set before the sign is tested, so a negative count is still on record as written.
    list->haveCount = 1;
    list->countLine = reading->position.lines;
    if (list->count < 0) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), reading->path, reading->position.lines,
                                "the number of markers is negative (%d)", list->count);
        return;
    }

    int capacity = 0;
    // A count of 0 skips the loop and gives a complete list with no entries.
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
    // Overwrites the entries pointer without freeing it, so a list used before has to go through
    // freeMarkerList first. The zeroes also let that function be called after a failed open.
    memset(list, 0, sizeof(*list));
    FILE *file = fopen(path, "r");
    if (file == NULL) {
        formatMarkerListFailure(list->failure, sizeof(list->failure), path, 0, "cannot be opened (%s)",
                                strerror(errno));
        return 0;
    }
    list->opened = 1;
    ListReading reading = {path, file, {0, 1}, list};
    // Faults are left in list->failure and complete stays 0, so the file is closed here on every
    // outcome.
    readOpenList(&reading);
    fclose(file);
    return list->complete;
}

void freeMarkerList(MarkerList *list)
{
    // Null is fine for free, and the pointer is cleared, so a second call does nothing. The
    // failure text and the other fields stay readable.
    free(list->entries);
    list->entries = NULL;
    list->entryCount = 0;
}
