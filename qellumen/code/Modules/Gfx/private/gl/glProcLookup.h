#pragma once
/* Finds OpenGL entry points in the system GL library. The loader opens the
   library once per load, asks for each name, and closes it again. */
#ifdef __cplusplus
extern "C" {
#endif

typedef void (*glProcAddress)(void);

/* Opens the library at `location` (a file name the dynamic linker resolves);
   returns an opaque handle or null. */
void* glProcLookupOpen(const char* location);
/* Address of `name` in the opened library, or null when it lacks it. */
glProcAddress glProcLookupSymbol(void* handle, const char* name);
void glProcLookupClose(void* handle);

/* Name of the system GL library. */
const char* glProcLookupDefaultLocation(void);

#ifdef __cplusplus
}
#endif
