#pragma once
// The NVIDIA CUDA driver and runtime, opened by name once per process. Our
// own function types: only what the texture loaders and readers call.
#include <cstddef>

namespace qelrender {

using CudaResult = int;
using CudaContext = void*;
using CudaGraphicsResource = void*;
using CudaArray = void*;
using CudaStream = void*;

struct CudaDriverTable {
  CudaResult (*cuCtxGetCurrent)(CudaContext* ctx) = nullptr;
  CudaResult (*cuCtxSetCurrent)(CudaContext ctx) = nullptr;
  CudaResult (*cuCtxPushCurrent)(CudaContext ctx) = nullptr;
  CudaResult (*cuCtxPopCurrent)(CudaContext* ctx) = nullptr;
};

struct CudaRuntimeTable {
  CudaResult (*cudaGraphicsUnregisterResource)(CudaGraphicsResource resource) = nullptr;
  CudaResult (*cudaGraphicsGLRegisterImage)(CudaGraphicsResource* resource, unsigned int image,
                                            unsigned int target, unsigned int flags) = nullptr;
  CudaResult (*cudaGraphicsMapResources)(int count, CudaGraphicsResource* resources,
                                         CudaStream stream) = nullptr;
  CudaResult (*cudaGraphicsSubResourceGetMappedArray)(CudaArray* array,
                                                      CudaGraphicsResource resource,
                                                      unsigned int arrayIndex,
                                                      unsigned int mipLevel) = nullptr;
  CudaResult (*cudaMemcpy2DToArray)(CudaArray dst, size_t wOffset, size_t hOffset,
                                    const void* src, size_t spitch, size_t width, size_t height,
                                    int kind) = nullptr;
  CudaResult (*cudaGraphicsUnmapResources)(int count, CudaGraphicsResource* resources,
                                           CudaStream stream) = nullptr;
};

// cudaGraphicsRegisterFlagsWriteDiscard and cudaMemcpyDeviceToDevice.
constexpr unsigned int kCudaRegisterWriteDiscard = 2;
constexpr int kCudaMemcpyDeviceToDevice = 3;

// Both load at the first call in the process; null when a library or one of
// its functions is missing ("Cannot load <name>" on standard error).
const CudaDriverTable* CudaDriver();
const CudaRuntimeTable* CudaRuntime();

}  // namespace qelrender
