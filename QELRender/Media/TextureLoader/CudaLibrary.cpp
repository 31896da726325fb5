/*
 * Opens the CUDA driver and runtime with dlopen and hands out tables of function pointers. The
 * first call to either accessor runs Tables(), which tries both libraries under one once_flag;
 * later calls reuse that result, including a failure. LoadLibraryFunctions returns addresses in
 * the order of the name lists, and Tables() picks them out by index. Each library loads or fails
 * as a whole, independently of the other.
 */
#include "QELRender/Media/TextureLoader/CudaLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "llog/llog.h"

namespace qelrender {

namespace {

// Positions matter: Tables() reads d[7] as cuCtxPushCurrent_v2 and d[15] as cuMemcpy2D_v2, so
// inserting or reordering names shifts its indices. Names that it does not assign must still
// resolve, or the whole driver counts as missing.
const char* const kDriverFunctions[] = {
    "cuInit",          "cuDeviceGetCount",  "cuDeviceGet",         "cuDeviceGetName",
    "cuDeviceComputeCapability", "cuCtxCreate_v2", "cuCtxSetLimit", "cuCtxPushCurrent_v2",
    "cuCtxPopCurrent_v2", "cuCtxGetCurrent", "cuCtxSetCurrent",    "cuCtxGetDevice",
    "cuCtxDestroy_v2", "cuMemAlloc_v2",     "cuMemFree_v2",        "cuMemcpy2D_v2",
    "cuGetErrorName",  "cuGetErrorString"};

const char* const kRuntimeFunctions[] = {
    "cudaGraphicsUnregisterResource", "cudaGraphicsGLRegisterImage",
    "cudaGraphicsMapResources",       "cudaGraphicsSubResourceGetMappedArray",
    "cudaGraphicsResourceGetMappedPointer", "cudaMalloc",
    "cudaMemcpy2DToArray",            "cudaMemcpy2DFromArray",
    "cudaGraphicsUnmapResources",     "cudaCreateTextureObject",
    "cudaDestroyTextureObject",       "cudaGetDeviceProperties"};

// Every function of `names` from `library`, in order; empty at the first
// missing one (the library is closed again).
template <size_t N>
std::vector<void*> LoadLibraryFunctions(const char* library, const char* const (&names)[N]) {
  void* handle = dlopen(library, RTLD_LAZY);
  if (handle == nullptr) {
    std::fprintf(stderr, "Cannot load %s\n", library);
    return {};
  }
  std::vector<void*> functions;
  for (const char* name : names) {
    void* fn = dlsym(handle, name);
    if (fn == nullptr) {
      std::fprintf(stderr, "Cannot load %s\n", name);
      dlclose(handle);
      return {};
    }
    functions.push_back(fn);
  }
  // The handle stays open on success, because the addresses are valid only while the library is
  // loaded.
  return functions;
}

// F is deduced from the slot, so the address takes the signature declared in the table. Nothing
// checks that signature against the library.
template <class F>
void Assign(F*& slot, void* fn) {
  slot = reinterpret_cast<F*>(fn);
}

struct CudaTables {
  bool driverLoaded = false;
  bool runtimeLoaded = false;
  CudaDriverTable driver;
  CudaRuntimeTable runtime;
};

const CudaTables& Tables() {
  static CudaTables tables;
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<void*> d = LoadLibraryFunctions("libcuda.so.1", kDriverFunctions);
    if (!d.empty()) {
      Assign(tables.driver.cuCtxPushCurrent, d[7]);
      Assign(tables.driver.cuCtxPopCurrent, d[8]);
      Assign(tables.driver.cuCtxGetCurrent, d[9]);
      Assign(tables.driver.cuCtxSetCurrent, d[10]);
      Assign(tables.driver.cuDeviceComputeCapability, d[4]);
      Assign(tables.driver.cuCtxGetDevice, d[11]);
      Assign(tables.driver.cuMemcpy2D, d[15]);
      tables.driverLoaded = true;
    }
    LLOGI << "load cuda result: " << (tables.driverLoaded ? 0 : -1);
    std::vector<void*> r = LoadLibraryFunctions("libcudart.so", kRuntimeFunctions);
    // Indices follow kRuntimeFunctions, not the order of these lines: r[7] is
    // cudaMemcpy2DFromArray and r[8] is cudaGraphicsUnmapResources.
    if (!r.empty()) {
      Assign(tables.runtime.cudaGraphicsUnregisterResource, r[0]);
      Assign(tables.runtime.cudaGraphicsGLRegisterImage, r[1]);
      Assign(tables.runtime.cudaGraphicsMapResources, r[2]);
      Assign(tables.runtime.cudaGraphicsSubResourceGetMappedArray, r[3]);
      Assign(tables.runtime.cudaMemcpy2DToArray, r[6]);
      Assign(tables.runtime.cudaGraphicsUnmapResources, r[8]);
      Assign(tables.runtime.cudaMemcpy2DFromArray, r[7]);
      Assign(tables.runtime.cudaCreateTextureObject, r[9]);
      Assign(tables.runtime.cudaDestroyTextureObject, r[10]);
      tables.runtimeLoaded = true;
    }
    LLOGI << "load cuda runtime result: " << (tables.runtimeLoaded ? 0 : -1);
  });
  return tables;
}

}  // namespace

const CudaDriverTable* CudaDriver() {
  const CudaTables& t = Tables();
  // Points into static storage, so callers may keep the pointer and must not free it.
  return t.driverLoaded ? &t.driver : nullptr;
}

const CudaRuntimeTable* CudaRuntime() {
  const CudaTables& t = Tables();
  return t.runtimeLoaded ? &t.runtime : nullptr;
}

}  // namespace qelrender
