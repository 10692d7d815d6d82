// Marker list loader: the list as the reader gives it, each marker's
// pattern registered with the marker library in list order.
#include "markers/markers.h"

#include <ar/ar.h>

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char failure[1024] = "";

const char *markerListFailure(void)
{
    return failure;
}

static void setFailure(const char *path, int line, const char *format, ...) __attribute__((format(printf, 3, 4)));

static void setFailure(const char *path, int line, const char *format, ...)
{
    char what[768];
    va_list args;
    va_start(args, format);
    vsnprintf(what, sizeof(what), format, args);
    va_end(args);
    formatMarkerListFailure(failure, sizeof(failure), path, line, "%s", what);
}

// Fills one record from its entry and registers its pattern, as the list
// gives it so far (fields: 1 the name, 2 the pattern path too); 1 or 0.
static int loadMarker(const char *path, MarkerObject *object, int index, const MarkerListEntry *entry, int fields)
{
    object->visible = 0;
    memcpy(object->name, entry->name, sizeof(object->name));
    printf("Read in No.%d \n", index + 1);
    if (fields < 2) {
        return 1;
    }
    object->patternId = arLoadPatt(entry->patternFile);
    if (object->patternId < 0) {
        describePatternFile(failure, sizeof(failure), path, entry, index, AR_PATT_NUM_MAX);
        return 0;
    }
    object->width = entry->width;
    object->center[0] = entry->center[0];
    object->center[1] = entry->center[1];
    return 1;
}

// The records of a list read as far as it goes: each marker's pattern is
// registered in list order, so a fault stops at the same point as reading
// the file line by line would. 1 when every marker loaded.
static int loadMarkers(const char *path, const MarkerList *list, MarkerObject *objects)
{
    for (int i = 0; i < list->entryCount; i++) {
        if (!loadMarker(path, &objects[i], i, &list->entries[i], 2)) {
            return 0;
        }
    }
    if (list->complete) {
        return 1;
    }
    if (list->partialFields > 0 &&
        !loadMarker(path, &objects[list->entryCount], list->entryCount, &list->partial, list->partialFields)) {
        return 0;
    }
    memcpy(failure, list->failure, sizeof(failure));
    return 0;
}

MarkerObject *loadMarkerList(const char *path, int *count)
{
    MarkerList list;

    failure[0] = '\0';
    printf("Opening Data File %s\n", path);
    readMarkerList(path, &list);
    if (!list.opened) {
        memcpy(failure, list.failure, sizeof(failure));
        printf("Can't find the file - quitting \n");
        return NULL;
    }
    if (!list.haveCount) {
        memcpy(failure, list.failure, sizeof(failure));
        return NULL;
    }
    *count = list.count;
    printf("About to load %d Models\n", *count);

    // A count of 0 still gets a block of its own, so success is never null.
    // The records start cleared: no field is left unwritten, the pose
    // included, whatever happens to it later.
    MarkerObject *objects = NULL;
    if (*count < 0) {
        memcpy(failure, list.failure, sizeof(failure));
    } else {
        size_t records = *count > 0 ? (size_t)*count : 1;
        objects = (MarkerObject *)calloc(records, sizeof(MarkerObject));
        if (objects == NULL) {
            setFailure(path, list.countLine, "no memory for %d markers", *count);
        }
    }
    if (objects == NULL) {
        freeMarkerList(&list);
        return NULL;
    }

    if (!loadMarkers(path, &list, objects)) {
        freeMarkerList(&list);
        free(objects);
        return NULL;
    }
    freeMarkerList(&list);
    return objects;
}
