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
  CudaResult (*cuCtxGetDevice)(int* device) = nullptr;
  CudaResult (*cuDeviceComputeCapability)(int* major, int* minor, int device) = nullptr;
  CudaResult (*cuMemcpy2D)(const void* copy) = nullptr;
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
  CudaResult (*cudaMemcpy2DFromArray)(void* dst, size_t dpitch, CudaArray src, size_t wOffset,
                                      size_t hOffset, size_t width, size_t height,
                                      int kind) = nullptr;
  // The descriptions are the runtime's structures; callers pass zeroed
  // storage at least as large.
  CudaResult (*cudaCreateTextureObject)(unsigned long long* object, const void* resourceDesc,
                                        const void* textureDesc, const void* viewDesc) = nullptr;
  CudaResult (*cudaDestroyTextureObject)(unsigned long long object) = nullptr;
};

// The driver's CUDA_MEMCPY2D.
struct CudaMemcpy2D {
  size_t srcXInBytes = 0, srcY = 0;
  int srcMemoryType = 0;
  const void* srcHost = nullptr;
  unsigned long long srcDevice = 0;
  void* srcArray = nullptr;
  size_t srcPitch = 0;
  size_t dstXInBytes = 0, dstY = 0;
  int dstMemoryType = 0;
  void* dstHost = nullptr;
  unsigned long long dstDevice = 0;
  void* dstArray = nullptr;
  size_t dstPitch = 0;
  size_t WidthInBytes = 0, Height = 0;
};
constexpr int kCudaMemoryTypeHost = 1;
constexpr int kCudaMemoryTypeDevice = 2;
constexpr int kCudaMemcpyDeviceToHost = 2;
constexpr unsigned int kGLTexture2D = 0x0DE1;

// cudaGraphicsRegisterFlagsWriteDiscard and cudaMemcpyDeviceToDevice.
constexpr unsigned int kCudaRegisterWriteDiscard = 2;
constexpr int kCudaMemcpyDeviceToDevice = 3;

// Both load at the first call in the process; null when a library or one of
// its functions is missing ("Cannot load <name>" on standard error).
const CudaDriverTable* CudaDriver();
const CudaRuntimeTable* CudaRuntime();

}  // namespace qelrender
