/*
 * Fills the process-wide table of GL function pointers and checks what the current context offers.
 * flextInit opens the GL library, loads each name listed in flextGLNames.inc, closes the library
 * and then queries version and extensions through GL itself. A context must therefore be current
 * on the calling thread.
 */
#include "Gfx/private/gl/flextGL.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "Gfx/private/gl/glProcLookup.h"

/* Extension flags start at 0 and are set to 1 when flextInit finds the name; nothing here resets
   them. */
int FLEXT_ARB_debug_output = 0;
int FLEXT_EXT_texture_filter_anisotropic = 0;
int FLEXT_GL_ARB_multisample = 0;
int FLEXT_GL_ARB_robustness = 0;
int FLEXT_GL_KHR_debug = 0;

/* The list is expanded twice: here an entry X defines the pointer glpfX, and in
   flextLoadOpenGLFunctions it is assigned the symbol glX. */
#define FLEXT_ENTRY(name, type) type glpf##name = NULL;
#include "Gfx/private/gl/flextGLNames.inc"
#undef FLEXT_ENTRY

/* The library location and the open library live in thread-specific storage
   while one thread loads, so concurrent loads never share a handle. */
static pthread_once_t flextKeysOnce = PTHREAD_ONCE_INIT;
static pthread_key_t flextLocationKey;
static pthread_key_t flextLibraryKey;

static void flextCreateKeys(void) {
  pthread_key_create(&flextLocationKey, NULL);
  pthread_key_create(&flextLibraryKey, NULL);
}

static glProcAddress flextGetProc(const char* name) {
  return glProcLookupSymbol(pthread_getspecific(flextLibraryKey), name);
}

void flextLoadOpenGLFunctions(void) {
  /* Every pointer type is a function pointer; the cast goes through the
     generic function-pointer type the lookup returns. */
#define FLEXT_ENTRY(name, type) glpf##name = (type)flextGetProc("gl" #name);
#include "Gfx/private/gl/flextGLNames.inc"
#undef FLEXT_ENTRY
}

static void flextProbeExtension(const char* ext) {
  if (strcmp(ext, "GL_ARB_debug_output") == 0) {
    FLEXT_ARB_debug_output = 1;
  } else if (strcmp(ext, "GL_EXT_texture_filter_anisotropic") == 0) {
    FLEXT_EXT_texture_filter_anisotropic = 1;
  } else if (strcmp(ext, "GL_ARB_multisample") == 0) {
    FLEXT_GL_ARB_multisample = 1;
  } else if (strcmp(ext, "GL_ARB_robustness") == 0) {
    FLEXT_GL_ARB_robustness = 1;
  } else if (strcmp(ext, "GL_KHR_debug") == 0) {
    FLEXT_GL_KHR_debug = 1;
  }
}

int flextInit(void) {
  pthread_once(&flextKeysOnce, flextCreateKeys);

  const char* location = glProcLookupDefaultLocation();
  pthread_setspecific(flextLocationKey, location);
  /* Must precede the load, since flextGetProc takes the library from this key. */
  pthread_setspecific(flextLibraryKey, glProcLookupOpen(location));

  flextLoadOpenGLFunctions();

  glProcLookupClose(pthread_getspecific(flextLibraryKey));
  pthread_setspecific(flextLibraryKey, NULL);
  pthread_setspecific(flextLocationKey, NULL);

  /* Zero is the answer if the queries fail, as on contexts older than 3.0 that lack them, and it
     is then rejected below. */
  GLint major = 0;
  GLint minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  /* Version 3.2 gives 32 and is refused, 3.3 gives 33 and passes. */
  if (major * 10 + minor <= 32) {
    fprintf(stderr, "Error: OpenGL version 3.3 not supported.\n");
    fprintf(stderr, "       Your version is %d.%d.\n", major, minor);
    fprintf(stderr, "       Try updating your graphics driver.\n");
    return 0;
  }

  GLint numExtensions = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &numExtensions);
  /* Extensions are read one by one because a core profile has no single extension string. */
  for (GLint i = 0; i < numExtensions; ++i) {
    const char* ext = (const char*)glGetStringi(GL_EXTENSIONS, (GLuint)i);
    if (ext != NULL) {
      flextProbeExtension(ext);
    }
  }
  return 1;
}
