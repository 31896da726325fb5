#include "Gfx/private/gl/glProcLookup.h"

#include <dlfcn.h>
#include <stdlib.h>

/* The GL library hands out entry points through its GLX query, which also
   knows the functions a driver adds beyond what the library exports itself;
   plain symbol lookup is the fallback. */
typedef glProcAddress (*glxGetProcAddressFn)(const unsigned char*);

typedef struct glProcLibrary {
  void* lib;
  glxGetProcAddressFn getProc;
} glProcLibrary;

void* glProcLookupOpen(const char* location) {
  void* lib = dlopen(location, RTLD_LAZY | RTLD_LOCAL);
  if (lib == NULL) {
    return NULL;
  }
  glProcLibrary* h = (glProcLibrary*)calloc(1, sizeof(glProcLibrary));
  if (h == NULL) {
    dlclose(lib);
    return NULL;
  }
  h->lib = lib;
  void* sym = dlsym(lib, "glXGetProcAddressARB");
  if (sym == NULL) {
    sym = dlsym(lib, "glXGetProcAddress");
  }
  /* Converting an object pointer to a function pointer goes through memcpy-free
     union punning, which is how dlsym results are meant to be used. */
  union {
    void* obj;
    glxGetProcAddressFn fn;
  } cast;
  cast.obj = sym;
  h->getProc = cast.fn;
  return h;
}

glProcAddress glProcLookupSymbol(void* handle, const char* name) {
  glProcLibrary* h = (glProcLibrary*)handle;
  if (h == NULL || name == NULL) {
    return NULL;
  }
  union {
    void* obj;
    glProcAddress fn;
  } cast;
  cast.obj = dlsym(h->lib, name);
  if (cast.fn != NULL) {
    return cast.fn;
  }
  if (h->getProc != NULL) {
    return h->getProc((const unsigned char*)name);
  }
  return NULL;
}

void glProcLookupClose(void* handle) {
  glProcLibrary* h = (glProcLibrary*)handle;
  if (h == NULL) {
    return;
  }
  dlclose(h->lib);
  free(h);
}

const char* glProcLookupDefaultLocation(void) { return "libGL.so.1"; }
