/* wgpu_min.h -- our own minimal declaration of the WebGPU C API subset the renderer uses,
 * matching the Dawn build in bun-webgpu-linux-x64@0.1.7 (libwebgpu_wrapper.so).
 * Struct layouts were read from the library's own debug information; enum values from its own
 * enum formatter. Chained structs not described there (ShaderSourceWGSL, SurfaceSourceXlibWindow)
 * follow the C API convention {chain; payload}. tests/gfx/wgpu/wgpu_layout_test.cpp pins the layouts.
 * The functions are not linked: wgpu_loader.h loads them with dlopen. */
#ifndef WGPU_MIN_H
#define WGPU_MIN_H
#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

/* As the length of a WGPUStringView this tells the library to measure the text itself up to its
   terminating zero. */
#define WGPU_STRLEN SIZE_MAX
/* Stands for "from the offset to the end of the buffer" where a 64-bit size is taken, as in a bind
   group entry or when setting a vertex or index buffer. */
#define WGPU_WHOLE_SIZE UINT64_MAX
/* The same idea for the mapping functions, which take size_t rather than uint64_t. */
#define WGPU_WHOLE_MAP_SIZE SIZE_MAX
/* A colour attachment whose view is not 3D must carry this in depthSlice. A zero-filled attachment
   would name slice 0 instead, which validation rejects for a 2D view. */
#define WGPU_DEPTH_SLICE_UNDEFINED UINT32_MAX
/* Leaves bytesPerRow or rowsPerImage unstated, which is allowed only when the copy is small enough
   not to need that stride, such as a single row. */
#define WGPU_COPY_STRIDE_UNDEFINED UINT32_MAX
/* In a view descriptor this means all levels from baseMipLevel on. Zero does not mean the same, so
   a zero-filled descriptor needs this written in. */
#define WGPU_MIP_LEVEL_COUNT_UNDEFINED UINT32_MAX
#define WGPU_ARRAY_LAYER_COUNT_UNDEFINED UINT32_MAX

/* Four bytes wide, unlike C++ bool. The struct sizes depend on it: WGPUFutureWaitInfo is 8 + 4
   bytes, padded to 16. */
typedef uint32_t WGPUBool;
typedef uint64_t WGPUFlags;

/* The handles are pointers to structs that are never defined here, so the compiler keeps the kinds
   apart while their contents stay private to the library. Objects are reference counted; a Release
   function gives up one reference. */
typedef struct WGPUInstanceImpl* WGPUInstance;
typedef struct WGPUAdapterImpl* WGPUAdapter;
typedef struct WGPUDeviceImpl* WGPUDevice;
typedef struct WGPUQueueImpl* WGPUQueue;
typedef struct WGPUSurfaceImpl* WGPUSurface;
typedef struct WGPUBufferImpl* WGPUBuffer;
typedef struct WGPUTextureImpl* WGPUTexture;
typedef struct WGPUTextureViewImpl* WGPUTextureView;
typedef struct WGPUSamplerImpl* WGPUSampler;
typedef struct WGPUShaderModuleImpl* WGPUShaderModule;
typedef struct WGPUBindGroupLayoutImpl* WGPUBindGroupLayout;
typedef struct WGPUBindGroupImpl* WGPUBindGroup;
typedef struct WGPUPipelineLayoutImpl* WGPUPipelineLayout;
typedef struct WGPURenderPipelineImpl* WGPURenderPipeline;
typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;
typedef struct WGPUCommandBufferImpl* WGPUCommandBuffer;
typedef struct WGPURenderPassEncoderImpl* WGPURenderPassEncoder;
/* Needed only as the type of occlusionQuerySet in the render pass descriptor. No function declared
   here creates one, so that member is null. */
typedef struct WGPUQuerySetImpl* WGPUQuerySet;

/* ---- enums (values from the library's own formatter) ---- */
typedef enum {
  /* The tag tells the library which struct lies behind a WGPUChainedStruct header. A wrong tag
     makes it read the payload with another layout. */
  WGPUSType_ShaderSourceSPIRV = 1,
  WGPUSType_ShaderSourceWGSL = 2,
  WGPUSType_SurfaceSourceXlibWindow = 6,
  WGPUSType_SurfaceSourceWaylandSurface = 7,
  WGPUSType_SurfaceSourceXCBWindow = 9,
  /* Dawn's own extensions use a number block of their own, starting at 0x00050000, apart from the
     small standard values above. */
  WGPUSType_DawnTogglesDescriptor = 0x0005000A,
  WGPUSType_DawnInstanceDescriptor = 0x00050006,
  /* Never passed to the library. A value this large forces the enum to 32 bits, which the struct
     layouts below rely on; the other enums end with the same entry. */
  WGPUSType_Force32 = 0x7FFFFFFF
} WGPUSType;
typedef enum {
  /* The callback runs only inside wgpuInstanceWaitAny, when its future is among those waited for.
     There is no value 0, so a zero-filled callback record must have its mode set. */
  WGPUCallbackMode_WaitAnyOnly = 1,
  /* The callback may also run inside wgpuInstanceProcessEvents, so a program using this mode has
     to call that regularly. */
  WGPUCallbackMode_AllowProcessEvents = 2,
  /* The callback may run at a moment the library picks, possibly within another call or on another
     thread, so its userdata needs matching care. */
  WGPUCallbackMode_AllowSpontaneous = 3,
  WGPUCallbackMode_Force32 = 0x7FFFFFFF
} WGPUCallbackMode;
/* Success is 1, not 0. Compare with the named value: a plain truth test would take Error (2) for
   success as well. */
typedef enum { WGPUStatus_Success = 1, WGPUStatus_Error = 2, WGPUStatus_Force32 = 0x7FFFFFFF } WGPUStatus;
typedef enum {
  WGPUWaitStatus_Success = 1,
  /* The wait ended before a future completed. The operations are still pending and can be waited
     for again, so their userdata must stay alive. */
  WGPUWaitStatus_TimedOut = 2,
  WGPUWaitStatus_Error = 3,
  WGPUWaitStatus_Force32 = 0x7FFFFFFF
} WGPUWaitStatus;
typedef enum {
  WGPURequestAdapterStatus_Success = 1,
  WGPURequestAdapterStatus_CallbackCancelled = 2,
  WGPURequestAdapterStatus_Unavailable = 3,
  /* Equal names do not have equal numbers across the status enums: Error is 4 here but 3 for a
     device request. Casting one status to another changes its meaning. */
  WGPURequestAdapterStatus_Error = 4,
  WGPURequestAdapterStatus_Force32 = 0x7FFFFFFF
} WGPURequestAdapterStatus;
typedef enum {
  WGPURequestDeviceStatus_Success = 1,
  WGPURequestDeviceStatus_CallbackCancelled = 2,
  WGPURequestDeviceStatus_Error = 3,
  WGPURequestDeviceStatus_Force32 = 0x7FFFFFFF
} WGPURequestDeviceStatus;
typedef enum {
  WGPUMapAsyncStatus_Success = 1,
  WGPUMapAsyncStatus_CallbackCancelled = 2,
  WGPUMapAsyncStatus_Error = 3,
  /* The request was ended early, for example because the buffer was unmapped or destroyed while
     the mapping was still pending. */
  WGPUMapAsyncStatus_Aborted = 4,
  WGPUMapAsyncStatus_Force32 = 0x7FFFFFFF
} WGPUMapAsyncStatus;
typedef enum {
  WGPUQueueWorkDoneStatus_Success = 1,
  WGPUQueueWorkDoneStatus_CallbackCancelled = 2,
  WGPUQueueWorkDoneStatus_Error = 3,
  WGPUQueueWorkDoneStatus_Force32 = 0x7FFFFFFF
} WGPUQueueWorkDoneStatus;
typedef enum {
  WGPUPopErrorScopeStatus_Success = 1,
  WGPUPopErrorScopeStatus_CallbackCancelled = 2,
  WGPUPopErrorScopeStatus_Error = 3,
  WGPUPopErrorScopeStatus_Force32 = 0x7FFFFFFF
} WGPUPopErrorScopeStatus;
typedef enum {
  /* An error scope that caught nothing reports this value, so a popped scope is clean when the
     status is Success and the type is NoError. */
  WGPUErrorType_NoError = 1,
  WGPUErrorType_Validation = 2,
  WGPUErrorType_OutOfMemory = 3,
  WGPUErrorType_Internal = 4,
  WGPUErrorType_Unknown = 5,
  WGPUErrorType_Force32 = 0x7FFFFFFF
} WGPUErrorType;
typedef enum {
  /* The filters are numbered one below the matching error types: Validation is 1 here and 2 in
     WGPUErrorType, so the two enums must not be cast into each other. */
  WGPUErrorFilter_Validation = 1,
  WGPUErrorFilter_OutOfMemory = 2,
  WGPUErrorFilter_Internal = 3,
  WGPUErrorFilter_Force32 = 0x7FFFFFFF
} WGPUErrorFilter;
typedef enum {
  WGPUDeviceLostReason_Unknown = 1,
  /* Also reported after a deliberate wgpuDeviceDestroy, so a lost callback with this reason is
     part of normal shutdown. */
  WGPUDeviceLostReason_Destroyed = 2,
  WGPUDeviceLostReason_CallbackCancelled = 3,
  WGPUDeviceLostReason_FailedCreation = 4,
  WGPUDeviceLostReason_Force32 = 0x7FFFFFFF
} WGPUDeviceLostReason;
typedef enum {
  /* As a request option this states no preference and leaves the choice of backend to the library. */
  WGPUBackendType_Undefined = 0,
  WGPUBackendType_Null = 1,
  WGPUBackendType_WebGPU = 2,
  WGPUBackendType_D3D11 = 3,
  WGPUBackendType_D3D12 = 4,
  WGPUBackendType_Metal = 5,
  WGPUBackendType_Vulkan = 6,
  WGPUBackendType_OpenGL = 7,
  WGPUBackendType_OpenGLES = 8,
  WGPUBackendType_Force32 = 0x7FFFFFFF
} WGPUBackendType;
typedef enum {
  WGPUAdapterType_DiscreteGPU = 1,
  WGPUAdapterType_IntegratedGPU = 2,
  /* A software renderer running on the processor; it works without a graphics card but is much
     slower. */
  WGPUAdapterType_CPU = 3,
  WGPUAdapterType_Unknown = 4,
  WGPUAdapterType_Force32 = 0x7FFFFFFF
} WGPUAdapterType;
typedef enum {
  WGPUFeatureLevel_Undefined = 0,
  WGPUFeatureLevel_Compatibility = 1,
  WGPUFeatureLevel_Core = 2,
  WGPUFeatureLevel_Force32 = 0x7FFFFFFF
} WGPUFeatureLevel;
typedef enum {
  WGPUPowerPreference_Undefined = 0,
  WGPUPowerPreference_LowPower = 1,
  WGPUPowerPreference_HighPerformance = 2,
  WGPUPowerPreference_Force32 = 0x7FFFFFFF
} WGPUPowerPreference;
typedef enum {
  /* Only some of the library's formats are named here. A surface may report numbers without a name
     in this list, so code that walks reported formats must cope with unknown values. */
  WGPUTextureFormat_Undefined = 0,
  WGPUTextureFormat_R8Unorm = 0x01,
  WGPUTextureFormat_RGBA8Unorm = 0x12,
  /* The sRGB variants convert on access: shader output is encoded when written and decoded when
     sampled, and blending happens on linear values. Picking the wrong variant makes colours too
     light or too dark. */
  WGPUTextureFormat_RGBA8UnormSrgb = 0x13,
  /* Same size as RGBA8 but with blue in the first byte. Pixels read back from such a texture need
     red and blue swapped before use as RGBA. */
  WGPUTextureFormat_BGRA8Unorm = 0x17,
  WGPUTextureFormat_BGRA8UnormSrgb = 0x18,
  /* The exact storage is up to the implementation, so the depth values of this format cannot be
     copied to a buffer; Depth32Float has a fixed layout. */
  WGPUTextureFormat_Depth24Plus = 0x28,
  WGPUTextureFormat_Depth32Float = 0x2A,
  WGPUTextureFormat_Force32 = 0x7FFFFFFF
} WGPUTextureFormat;
typedef enum {
  WGPUTextureDimension_Undefined = 0,
  WGPUTextureDimension_1D = 1,
  WGPUTextureDimension_2D = 2,
  WGPUTextureDimension_3D = 3,
  WGPUTextureDimension_Force32 = 0x7FFFFFFF
} WGPUTextureDimension;
typedef enum {
  WGPUTextureViewDimension_Undefined = 0,
  WGPUTextureViewDimension_1D = 1,
  WGPUTextureViewDimension_2D = 2,
  WGPUTextureViewDimension_2DArray = 3,
  WGPUTextureViewDimension_Cube = 4,
  WGPUTextureViewDimension_CubeArray = 5,
  /* View dimensions are numbered differently from texture dimensions: 3D is 6 here and 3 there,
     while 3 here means a 2D array. */
  WGPUTextureViewDimension_3D = 6,
  WGPUTextureViewDimension_Force32 = 0x7FFFFFFF
} WGPUTextureViewDimension;
typedef enum {
  WGPUTextureAspect_Undefined = 0,
  WGPUTextureAspect_All = 1,
  WGPUTextureAspect_StencilOnly = 2,
  WGPUTextureAspect_DepthOnly = 3,
  WGPUTextureAspect_Force32 = 0x7FFFFFFF
} WGPUTextureAspect;
typedef enum {
  /* Not a usable default: a colour attachment with a view has to name both a load and a store
     operation, so zero-filling the attachment is not enough. */
  WGPULoadOp_Undefined = 0,
  WGPULoadOp_Load = 1,
  /* Fills the attachment with clearValue at the start of the pass, which makes the earlier
     contents irrelevant; Load keeps them. */
  WGPULoadOp_Clear = 2,
  WGPULoadOp_Force32 = 0x7FFFFFFF
} WGPULoadOp;
typedef enum {
  WGPUStoreOp_Undefined = 0,
  WGPUStoreOp_Store = 1,
  /* Drops the contents at the end of the pass. It suits a multisampled target whose result has
     gone to resolveTarget, but not a texture that is read later. */
  WGPUStoreOp_Discard = 2,
  WGPUStoreOp_Force32 = 0x7FFFFFFF
} WGPUStoreOp;
typedef enum {
  WGPUPrimitiveTopology_Undefined = 0,
  WGPUPrimitiveTopology_PointList = 1,
  WGPUPrimitiveTopology_LineList = 2,
  WGPUPrimitiveTopology_LineStrip = 3,
  WGPUPrimitiveTopology_TriangleList = 4,
  WGPUPrimitiveTopology_TriangleStrip = 5,
  WGPUPrimitiveTopology_Force32 = 0x7FFFFFFF
} WGPUPrimitiveTopology;
typedef enum {
  WGPUIndexFormat_Undefined = 0,
  WGPUIndexFormat_Uint16 = 1,
  WGPUIndexFormat_Uint32 = 2,
  WGPUIndexFormat_Force32 = 0x7FFFFFFF
} WGPUIndexFormat;
typedef enum {
  WGPUFrontFace_Undefined = 0,
  WGPUFrontFace_CCW = 1,
  WGPUFrontFace_CW = 2,
  WGPUFrontFace_Force32 = 0x7FFFFFFF
} WGPUFrontFace;
typedef enum {
  WGPUCullMode_Undefined = 0,
  WGPUCullMode_None = 1,
  WGPUCullMode_Front = 2,
  WGPUCullMode_Back = 3,
  WGPUCullMode_Force32 = 0x7FFFFFFF
} WGPUCullMode;
typedef enum {
  WGPUVertexStepMode_Undefined = 0,
  WGPUVertexStepMode_Vertex = 1,
  WGPUVertexStepMode_Instance = 2,
  WGPUVertexStepMode_Force32 = 0x7FFFFFFF
} WGPUVertexStepMode;
typedef enum {
  WGPUVertexFormat_Float32 = 0x1C,
  WGPUVertexFormat_Float32x2 = 0x1D,
  WGPUVertexFormat_Float32x3 = 0x1E,
  WGPUVertexFormat_Float32x4 = 0x1F,
  /* Listed out of numeric order. Four bytes reach the shader as four floats from 0 to 1, so byte
     128 becomes 128 / 255, about 0.502. */
  WGPUVertexFormat_Unorm8x4 = 0x09,
  WGPUVertexFormat_Force32 = 0x7FFFFFFF
} WGPUVertexFormat;
typedef enum {
  WGPUBlendOperation_Undefined = 0,
  WGPUBlendOperation_Add = 1,
  WGPUBlendOperation_Subtract = 2,
  /* Destination minus source, while Subtract is source minus destination. */
  WGPUBlendOperation_ReverseSubtract = 3,
  /* Min and Max compare the unscaled colours; validation wants both blend factors to be One with
     them. */
  WGPUBlendOperation_Min = 4,
  WGPUBlendOperation_Max = 5,
  WGPUBlendOperation_Force32 = 0x7FFFFFFF
} WGPUBlendOperation;
typedef enum {
  WGPUBlendFactor_Undefined = 0,
  WGPUBlendFactor_Zero = 1,
  WGPUBlendFactor_One = 2,
  WGPUBlendFactor_Src = 3,
  WGPUBlendFactor_OneMinusSrc = 4,
  WGPUBlendFactor_SrcAlpha = 5,
  /* With SrcAlpha as source factor this is ordinary transparency: at alpha 0.25, source 1.0 over
     destination 0.5 gives 0.25 + 0.75 * 0.5 = 0.625. Premultiplied colours take One as the source
     factor instead. */
  WGPUBlendFactor_OneMinusSrcAlpha = 6,
  WGPUBlendFactor_Force32 = 0x7FFFFFFF
} WGPUBlendFactor;
typedef enum {
  WGPUPresentMode_Undefined = 0,
  /* Frames queue up and are shown one per display refresh, without tearing. Surfaces must support
     this mode; look for the others in WGPUSurfaceCapabilities first. */
  WGPUPresentMode_Fifo = 1,
  WGPUPresentMode_FifoRelaxed = 2,
  /* Shows the frame without waiting for the refresh, so tearing is possible. */
  WGPUPresentMode_Immediate = 3,
  WGPUPresentMode_Mailbox = 4,
  WGPUPresentMode_Force32 = 0x7FFFFFFF
} WGPUPresentMode;
typedef enum {
  /* Lets the library choose, so a zero-filled surface configuration is valid in this member. */
  WGPUCompositeAlphaMode_Auto = 0,
  WGPUCompositeAlphaMode_Opaque = 1,
  WGPUCompositeAlphaMode_Premultiplied = 2,
  WGPUCompositeAlphaMode_Unpremultiplied = 3,
  WGPUCompositeAlphaMode_Inherit = 4,
  WGPUCompositeAlphaMode_Force32 = 0x7FFFFFFF
} WGPUCompositeAlphaMode;
typedef enum {
  WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 1,
  /* A texture was delivered and can be drawn to, but the surface no longer matches the window
     exactly; configuring it again soon is advisable. */
  WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 2,
  WGPUSurfaceGetCurrentTextureStatus_Timeout = 3,
  /* No usable texture: the surface has changed, typically in size, and must be configured again
     before the next attempt. */
  WGPUSurfaceGetCurrentTextureStatus_Outdated = 4,
  /* Configuring again does not help here; the surface itself has to be created anew. */
  WGPUSurfaceGetCurrentTextureStatus_Lost = 5,
  WGPUSurfaceGetCurrentTextureStatus_Error = 6,
  WGPUSurfaceGetCurrentTextureStatus_Force32 = 0x7FFFFFFF
} WGPUSurfaceGetCurrentTextureStatus;

typedef WGPUFlags WGPUBufferUsage; /* 64-bit flags */
#define WGPUBufferUsage_None 0x0ull
/* May be combined only with CopyDst. Reading back GPU results therefore takes a separate buffer
   that is filled by a copy and then mapped. */
#define WGPUBufferUsage_MapRead 0x1ull
#define WGPUBufferUsage_MapWrite 0x2ull
#define WGPUBufferUsage_CopySrc 0x4ull
#define WGPUBufferUsage_CopyDst 0x8ull
#define WGPUBufferUsage_Index 0x10ull
#define WGPUBufferUsage_Vertex 0x20ull
#define WGPUBufferUsage_Uniform 0x40ull
#define WGPUBufferUsage_Storage 0x80ull
typedef WGPUFlags WGPUTextureUsage;
#define WGPUTextureUsage_None 0x0ull
/* The texture bits differ from the buffer bits although both types are plain 64-bit integers, so
   the compiler does not notice a mix-up: WGPUBufferUsage_CopySrc (0x4) used for a texture would
   mean TextureBinding. */
#define WGPUTextureUsage_CopySrc 0x1ull
#define WGPUTextureUsage_CopyDst 0x2ull
#define WGPUTextureUsage_TextureBinding 0x4ull
#define WGPUTextureUsage_StorageBinding 0x8ull
#define WGPUTextureUsage_RenderAttachment 0x10ull
typedef WGPUFlags WGPUMapMode;
#define WGPUMapMode_Read 0x1ull
#define WGPUMapMode_Write 0x2ull
typedef WGPUFlags WGPUColorWriteMask;
/* One bit for each of red, green, blue and alpha. A zero mask writes nothing, so a zero-filled
   colour target leaves the image unchanged. */
#define WGPUColorWriteMask_All 0xFull

/* ---- structs (layouts checked against pahole; see static_asserts at the end) ---- */
typedef struct WGPUStringView {
  /* Text received from the library need not end in a zero byte; read exactly length bytes. Text in
     callback arguments is valid only until the callback returns. */
  const char* data;
  /* Counted in bytes. Null data with length 0 is an empty string, whereas null data with
     WGPU_STRLEN means that no string was given. */
  size_t length;
} WGPUStringView;
typedef struct WGPUChainedStruct {
  /* Extension structs form a linked list that ends with null. This header has to be the first
     member of each such struct, because the library gets a pointer to the header and finds the
     payload behind it. */
  struct WGPUChainedStruct* next;
  WGPUSType sType;
} WGPUChainedStruct;
typedef struct WGPUFuture {
  /* Names one pending operation. It is a plain number without a reference to release, and means
     something only to the instance that issued it. */
  uint64_t id;
} WGPUFuture;
typedef struct WGPUFutureWaitInfo {
  WGPUFuture future;
  /* Written by wgpuInstanceWaitAny. Check it on each entry after a successful wait, since one
     completed future is enough to end the wait. */
  WGPUBool completed;
} WGPUFutureWaitInfo;

typedef struct WGPUInstanceCapabilities {
  WGPUChainedStruct* nextInChain;
  /* Must be true for wgpuInstanceWaitAny to accept a timeout above zero; otherwise that call can
     only poll. */
  WGPUBool timedWaitAnyEnable;
  size_t timedWaitAnyMaxCount;
} WGPUInstanceCapabilities;
typedef struct WGPUInstanceDescriptor {
  WGPUChainedStruct* nextInChain;
  /* Embedded by value, not pointed to: 8 bytes of chain pointer plus 24 bytes of capabilities give
     the 32 bytes checked at the end. */
  WGPUInstanceCapabilities capabilities;
} WGPUInstanceDescriptor;

/* Log lines of the library: adapter discovery, device messages. */
typedef void (*WGPULoggingCallback)(uint32_t type, WGPUStringView message, void* userdata1, void* userdata2);
typedef struct WGPULoggingCallbackInfo {
  WGPUChainedStruct* nextInChain;
  /* May be called for as long as the instance lives, so the function and both userdata pointers
     must stay valid that long. */
  WGPULoggingCallback callback;
  void* userdata1;
  void* userdata2;
} WGPULoggingCallbackInfo;
/* The library's own instance options, chained to WGPUInstanceDescriptor under
   WGPUSType_DawnInstanceDescriptor. The layout and the defaults (validation level 2, all else zero)
   were probed from the library's default constructor of the record; only the logging callback is
   set here. */
typedef struct WGPUDawnInstanceOptions {
  WGPUChainedStruct* nextInChain;
  /* The chain header is spelled out here instead of using WGPUChainedStruct. That struct is padded
     to 16 bytes, but this record puts the next member at offset 12, inside what would be the
     padding. */
  uint32_t sType;
  uint32_t runtimeSearchPathCount;
  const char* const* runtimeSearchPaths;
  void* platform;
  /* The default is not zero, so a zero-filled record does not equal the library's defaults; this
     member has to be set explicitly. */
  uint32_t backendValidationLevel;
  /* A single byte at offset 36, not a WGPUBool. Three bytes of padding follow and bring
     loggingCallbackInfo to offset 40. */
  uint8_t beginCaptureOnStartup;
  WGPULoggingCallbackInfo loggingCallbackInfo;
} WGPUDawnInstanceOptions;

/* On Success the adapter reference passes to the receiver, who must release it. With another
   status there is no adapter and message gives the reason. */
typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter,
                                           WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPURequestDeviceCallback)(WGPURequestDeviceStatus status, WGPUDevice device,
                                          WGPUStringView message, void* userdata1, void* userdata2);
/* The buffer is not among the arguments, so code that needs it must reach it through userdata1 or
   userdata2. */
typedef void (*WGPUBufferMapCallback)(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1,
                                      void* userdata2);
typedef void (*WGPUQueueWorkDoneCallback)(WGPUQueueWorkDoneStatus status, WGPUStringView message,
                                          void* userdata1, void* userdata2);
/* The device arrives as a pointer to the handle, not as the handle itself. The uncaptured error
   callback has the same form. */
typedef void (*WGPUDeviceLostCallback)(WGPUDevice const* device, WGPUDeviceLostReason reason,
                                       WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUUncapturedErrorCallback)(WGPUDevice const* device, WGPUErrorType type,
                                            WGPUStringView message, void* userdata1, void* userdata2);
/* Two results arrive here: status tells whether the scope could be popped at all, and type tells
   what it caught. The type counts only if status is Success. */
typedef void (*WGPUPopErrorScopeCallback)(WGPUPopErrorScopeStatus status, WGPUErrorType type,
                                          WGPUStringView message, void* userdata1, void* userdata2);
typedef enum WGPUCompilationInfoRequestStatus {
  /* Says that the messages were delivered, not that the shader compiled. Look through the messages
     for one of type Error to learn that. */
  WGPUCompilationInfoRequestStatus_Success = 1,
  WGPUCompilationInfoRequestStatus_CallbackCancelled = 2,
  WGPUCompilationInfoRequestStatus_Force32 = 0x7FFFFFFF
} WGPUCompilationInfoRequestStatus;
typedef enum WGPUCompilationMessageType {
  WGPUCompilationMessageType_Error = 1,
  WGPUCompilationMessageType_Warning = 2,
  WGPUCompilationMessageType_Info = 3,
  WGPUCompilationMessageType_Force32 = 0x7FFFFFFF
} WGPUCompilationMessageType;
typedef struct WGPUCompilationMessage {
  WGPUChainedStruct* nextInChain;
  WGPUStringView message;
  WGPUCompilationMessageType type;
  /* Lines and positions within a line count from 1, with positions in bytes; offset and length
     below describe the same spot as a byte range of the whole source. */
  uint64_t lineNum;
  uint64_t linePos;
  uint64_t offset;
  uint64_t length;
} WGPUCompilationMessage;
typedef struct WGPUCompilationInfo {
  WGPUChainedStruct* nextInChain;
  size_t messageCount;
  /* The array and its texts belong to the library and end with the callback; copy what is needed
     later. */
  const WGPUCompilationMessage* messages;
} WGPUCompilationInfo;
typedef void (*WGPUCompilationInfoCallback)(WGPUCompilationInfoRequestStatus status,
                                            const WGPUCompilationInfo* compilationInfo, void* userdata1,
                                            void* userdata2);

/* Builds callback records of one shape that differ only in the function type. The mode at offset 8
   is padded to 8 bytes, so callback is at 16 and the userdata pointers at 24 and 32, 40 bytes in
   all. */
#define WGPU_CALLBACK_INFO(Name, Cb) \
  typedef struct Name {              \
    WGPUChainedStruct* nextInChain;  \
    WGPUCallbackMode mode;           \
    Cb callback;                     \
    void* userdata1;                 \
    void* userdata2;                 \
  } Name;
/* The macro supplies its own closing semicolon, so none follows these uses. */
WGPU_CALLBACK_INFO(WGPURequestAdapterCallbackInfo, WGPURequestAdapterCallback)
WGPU_CALLBACK_INFO(WGPURequestDeviceCallbackInfo, WGPURequestDeviceCallback)
WGPU_CALLBACK_INFO(WGPUBufferMapCallbackInfo, WGPUBufferMapCallback)
WGPU_CALLBACK_INFO(WGPUQueueWorkDoneCallbackInfo, WGPUQueueWorkDoneCallback)
WGPU_CALLBACK_INFO(WGPUDeviceLostCallbackInfo, WGPUDeviceLostCallback)
WGPU_CALLBACK_INFO(WGPUPopErrorScopeCallbackInfo, WGPUPopErrorScopeCallback)
WGPU_CALLBACK_INFO(WGPUCompilationInfoCallbackInfo, WGPUCompilationInfoCallback)
#undef WGPU_CALLBACK_INFO
typedef struct WGPUUncapturedErrorCallbackInfo {
  /* Written out by hand because it has no mode member: it is not tied to a single future and may
     fire repeatedly. That makes it 32 bytes instead of 40. */
  WGPUChainedStruct* nextInChain;
  WGPUUncapturedErrorCallback callback;
  void* userdata1;
  void* userdata2;
} WGPUUncapturedErrorCallbackInfo;

typedef struct WGPURequestAdapterOptions {
  WGPUChainedStruct* nextInChain;
  WGPUFeatureLevel featureLevel;
  WGPUPowerPreference powerPreference;
  /* Asks for a software adapter even where a graphics card is present; the request fails if there
     is none. */
  WGPUBool forceFallbackAdapter;
  WGPUBackendType backendType;
  /* Restricts the search to adapters that can present to this surface, so the surface must be
     created before the adapter is requested. Null sets no such condition, as for offscreen
     rendering. */
  WGPUSurface compatibleSurface;
} WGPURequestAdapterOptions;
typedef struct WGPUAdapterInfo {
  WGPUChainedStruct* nextInChain;
  /* The library allocates the four texts. Hand the filled record to wgpuAdapterInfoFreeMembers
     once, and do not use the texts afterwards. */
  WGPUStringView vendor;
  WGPUStringView architecture;
  WGPUStringView device;
  WGPUStringView description;
  WGPUBackendType backendType;
  WGPUAdapterType adapterType;
  uint32_t vendorID;
  uint32_t deviceID;
  uint32_t subgroupMinSize;
  uint32_t subgroupMaxSize;
} WGPUAdapterInfo;
typedef struct WGPUQueueDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUQueueDescriptor;
/* Marks a limit as not requested. In a WGPULimits used for a device request, fill the members
   without a requirement with this or its 64-bit partner, since zero counts as a real value. */
#define WGPU_LIMIT_U32_UNDEFINED UINT32_MAX
#define WGPU_LIMIT_U64_UNDEFINED UINT64_MAX
typedef struct WGPULimits {
  WGPUChainedStruct* nextInChain;
  uint32_t maxTextureDimension1D;
  uint32_t maxTextureDimension2D;
  uint32_t maxTextureDimension3D;
  uint32_t maxTextureArrayLayers;
  uint32_t maxBindGroups;
  uint32_t maxBindGroupsPlusVertexBuffers;
  uint32_t maxBindingsPerBindGroup;
  uint32_t maxDynamicUniformBuffersPerPipelineLayout;
  uint32_t maxDynamicStorageBuffersPerPipelineLayout;
  uint32_t maxSampledTexturesPerShaderStage;
  uint32_t maxSamplersPerShaderStage;
  uint32_t maxStorageBuffersPerShaderStage;
  uint32_t maxStorageTexturesPerShaderStage;
  uint32_t maxUniformBuffersPerShaderStage;
  /* Fourteen 32-bit members after the chain pointer end at 8 + 56 = 64, so this 64-bit member
     needs no padding. */
  uint64_t maxUniformBufferBindingSize;
  uint64_t maxStorageBufferBindingSize;
  /* The alignment limits work the other way round: smaller is better. With a value of 256, records
     of 100 bytes bound at separate offsets must lie 256 bytes apart. */
  uint32_t minUniformBufferOffsetAlignment;
  uint32_t minStorageBufferOffsetAlignment;
  uint32_t maxVertexBuffers;
  /* Starts at offset 96: the three 32-bit members before it end at 92 and four bytes of padding
     follow. Changing the width or order of a member would shift those after it. */
  uint64_t maxBufferSize;
  uint32_t maxVertexAttributes;
  uint32_t maxVertexBufferArrayStride;
  uint32_t maxInterStageShaderVariables;
  uint32_t maxColorAttachments;
  uint32_t maxColorAttachmentBytesPerSample;
  uint32_t maxComputeWorkgroupStorageSize;
  uint32_t maxComputeInvocationsPerWorkgroup;
  uint32_t maxComputeWorkgroupSizeX;
  uint32_t maxComputeWorkgroupSizeY;
  uint32_t maxComputeWorkgroupSizeZ;
  uint32_t maxComputeWorkgroupsPerDimension;
  uint32_t maxImmediateSize;
} WGPULimits;
typedef struct WGPUDeviceDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t requiredFeatureCount;
  /* Feature numbers as plain integers; no enum for them is declared here. With a count of zero the
     pointer may be null. */
  const uint32_t* requiredFeatures;
  /* Null accepts the standard's default limits, even where the adapter can do more. Larger
     textures or buffers need the higher limit requested here. */
  const WGPULimits* requiredLimits;
  WGPUQueueDescriptor defaultQueue;
  /* Can only be given here, at creation. Its userdata must live until the loss has been reported. */
  WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
  /* Receives errors that no error scope caught. Since the create functions return a handle even
     for invalid input, this is often where a mistake first shows. */
  WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
} WGPUDeviceDescriptor;

typedef struct WGPUShaderSourceWGSL {
  /* Set the sType to WGPUSType_ShaderSourceWGSL and point nextInChain of
     WGPUShaderModuleDescriptor at this member; the descriptor has no place for the source itself. */
  WGPUChainedStruct chain;
  WGPUStringView code;
} WGPUShaderSourceWGSL;
typedef struct WGPUShaderModuleDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUShaderModuleDescriptor;

typedef struct WGPUExtent3D {
  /* Use 1, not 0, for a dimension that is not needed: a plain 2D texture has depthOrArrayLayers 1,
     and a texture with a zero extent is invalid. */
  uint32_t width, height, depthOrArrayLayers;
} WGPUExtent3D;
typedef struct WGPUOrigin3D {
  /* For a 2D texture z selects the array layer, for a 3D texture the depth slice. */
  uint32_t x, y, z;
} WGPUOrigin3D;
typedef struct WGPUColor {
  double r, g, b, a;
} WGPUColor;

typedef struct WGPUBufferDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBufferUsage usage;
  uint64_t size;
  /* If true, size must be a multiple of 4 and the buffer starts out mapped; it has to be unmapped
     before the GPU can use it. */
  WGPUBool mappedAtCreation;
} WGPUBufferDescriptor;
typedef struct WGPUTextureDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUTextureUsage usage;
  WGPUTextureDimension dimension;
  WGPUExtent3D size;
  WGPUTextureFormat format;
  /* At least 1, as is sampleCount; zero is not read as a default. Each level halves the size, so a
     256 by 256 texture can have at most 9. */
  uint32_t mipLevelCount;
  uint32_t sampleCount;
  size_t viewFormatCount;
  /* Other formats that views of this texture may use. They may differ from the texture's format
     only in being sRGB or not, such as RGBA8Unorm and RGBA8UnormSrgb. */
  const WGPUTextureFormat* viewFormats;
} WGPUTextureDescriptor;
typedef struct WGPUTextureViewDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUTextureFormat format;
  WGPUTextureViewDimension dimension;
  uint32_t baseMipLevel;
  uint32_t mipLevelCount;
  uint32_t baseArrayLayer;
  uint32_t arrayLayerCount;
  WGPUTextureAspect aspect;
  /* Zero lets the view take over the texture's usage; otherwise it must be a subset of it. */
  WGPUTextureUsage usage;
} WGPUTextureViewDescriptor;

typedef struct WGPUConstantEntry {
  WGPUChainedStruct* nextInChain;
  WGPUStringView key;
  double value;
} WGPUConstantEntry;
typedef struct WGPUVertexAttribute {
  WGPUChainedStruct* nextInChain;
  WGPUVertexFormat format;
  /* In bytes from the start of one vertex. A Float32x2 position at 0 followed by a Unorm8x4 colour
     at 8 gives an arrayStride of 12. */
  uint64_t offset;
  uint32_t shaderLocation;
} WGPUVertexAttribute;
typedef struct WGPUVertexBufferLayout {
  WGPUChainedStruct* nextInChain;
  WGPUVertexStepMode stepMode;
  /* A multiple of 4. Zero makes every vertex or instance read the same element. */
  uint64_t arrayStride;
  size_t attributeCount;
  const WGPUVertexAttribute* attributes;
} WGPUVertexBufferLayout;
typedef struct WGPUVertexState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  /* Null data with length WGPU_STRLEN picks the module's single entry point for the stage. A
     zero-filled view is an empty name instead and matches none. */
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
  size_t bufferCount;
  /* The index in this array is the slot number for wgpuRenderPassEncoderSetVertexBuffer. */
  const WGPUVertexBufferLayout* buffers;
} WGPUVertexState;
typedef struct WGPUPrimitiveState {
  WGPUChainedStruct* nextInChain;
  WGPUPrimitiveTopology topology;
  /* Only for strip topologies drawn with indices; it must stay Undefined for lists. */
  WGPUIndexFormat stripIndexFormat;
  WGPUFrontFace frontFace;
  WGPUCullMode cullMode;
  WGPUBool unclippedDepth;
} WGPUPrimitiveState;
typedef struct WGPUMultisampleState {
  WGPUChainedStruct* nextInChain;
  /* Must equal the sampleCount of the attachments, 1 or 4. A zero-filled record is not valid. */
  uint32_t count;
  /* One bit per sample, normally all ones (0xFFFFFFFF). Zero masks out every sample, so nothing
     would be drawn and no error reported. */
  uint32_t mask;
  WGPUBool alphaToCoverageEnabled;
} WGPUMultisampleState;
typedef struct WGPUBlendComponent {
  /* The result is source * srcFactor combined with destination * dstFactor by this operation;
     colour and alpha have separate settings. */
  WGPUBlendOperation operation;
  WGPUBlendFactor srcFactor;
  WGPUBlendFactor dstFactor;
} WGPUBlendComponent;
typedef struct WGPUBlendState {
  WGPUBlendComponent color;
  WGPUBlendComponent alpha;
} WGPUBlendState;
typedef struct WGPUColorTargetState {
  WGPUChainedStruct* nextInChain;
  WGPUTextureFormat format;
  /* Null turns blending off, and the shader output replaces the destination. */
  const WGPUBlendState* blend;
  WGPUColorWriteMask writeMask;
} WGPUColorTargetState;
typedef struct WGPUFragmentState {
  WGPUChainedStruct* nextInChain;
  WGPUShaderModule module;
  WGPUStringView entryPoint;
  size_t constantCount;
  const WGPUConstantEntry* constants;
  size_t targetCount;
  const WGPUColorTargetState* targets;
} WGPUFragmentState;
/* Left incomplete on purpose: code can hold a pointer to it but cannot create one. The
   descriptor's layout is unaffected, as it stores only the pointer. */
typedef struct WGPUDepthStencilState WGPUDepthStencilState; /* not used: pass NULL */
typedef struct WGPURenderPipelineDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  /* Null derives the layout from the shaders. Bind groups must then use the layout returned by
     wgpuRenderPipelineGetBindGroupLayout and do not fit other pipelines. */
  WGPUPipelineLayout layout;
  WGPUVertexState vertex;
  WGPUPrimitiveState primitive;
  const WGPUDepthStencilState* depthStencil;
  WGPUMultisampleState multisample;
  const WGPUFragmentState* fragment;
} WGPURenderPipelineDescriptor;

typedef struct WGPUCommandEncoderDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUCommandEncoderDescriptor;
typedef struct WGPUCommandBufferDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUCommandBufferDescriptor;
typedef struct WGPURenderPassColorAttachment {
  WGPUChainedStruct* nextInChain;
  WGPUTextureView view;
  uint32_t depthSlice;
  /* Receives the averaged image of a multisampled view. Null when the view has one sample per
     pixel. */
  WGPUTextureView resolveTarget;
  WGPULoadOp loadOp;
  WGPUStoreOp storeOp;
  WGPUColor clearValue;
} WGPURenderPassColorAttachment;
typedef struct WGPURenderPassDepthStencilAttachment WGPURenderPassDepthStencilAttachment;
typedef struct WGPUPassTimestampWrites WGPUPassTimestampWrites;
typedef struct WGPURenderPassDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t colorAttachmentCount;
  const WGPURenderPassColorAttachment* colorAttachments;
  const WGPURenderPassDepthStencilAttachment* depthStencilAttachment;
  WGPUQuerySet occlusionQuerySet;
  const WGPUPassTimestampWrites* timestampWrites;
} WGPURenderPassDescriptor;
typedef struct WGPUTexelCopyTextureInfo {
  WGPUTexture texture;
  uint32_t mipLevel;
  /* No chain pointer in this record, so the texture is at offset 0. The members add up to 8 + 4 +
     12 + 4 = 28 bytes, padded to 32. */
  WGPUOrigin3D origin;
  WGPUTextureAspect aspect;
} WGPUTexelCopyTextureInfo;
typedef struct WGPUTexelCopyBufferLayout {
  uint64_t offset;
  /* For copies between buffers and textures this must be a multiple of 256: rows of 100 RGBA8
     pixels take 400 bytes and are stored 512 apart. wgpuQueueWriteTexture does not have this rule. */
  uint32_t bytesPerRow;
  uint32_t rowsPerImage;
} WGPUTexelCopyBufferLayout;
typedef struct WGPUTexelCopyBufferInfo {
  WGPUTexelCopyBufferLayout layout;
  WGPUBuffer buffer;
} WGPUTexelCopyBufferInfo;

typedef struct WGPUSurfaceSourceXlibWindow {
  WGPUChainedStruct chain;
  /* The Xlib display connection, with the window's id below it. Both must outlive the surface. */
  void* display;
  uint64_t window;
} WGPUSurfaceSourceXlibWindow;
typedef struct WGPUSurfaceSourceWaylandSurface {
  WGPUChainedStruct chain;
  void* display;
  void* surface;
} WGPUSurfaceSourceWaylandSurface;
typedef struct WGPUSurfaceDescriptor {
  /* The window comes in through this chain, as one of the surface source structs with its matching
     sType; the descriptor alone describes no surface. */
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
} WGPUSurfaceDescriptor;
typedef struct WGPUSurfaceCapabilities {
  WGPUChainedStruct* nextInChain;
  WGPUTextureUsage usages;
  size_t formatCount;
  /* Listed in order of preference, the first being the best choice. The three arrays belong to the
     library and go back through wgpuSurfaceCapabilitiesFreeMembers. */
  const WGPUTextureFormat* formats;
  size_t presentModeCount;
  const WGPUPresentMode* presentModes;
  size_t alphaModeCount;
  const WGPUCompositeAlphaMode* alphaModes;
} WGPUSurfaceCapabilities;
typedef struct WGPUSurfaceConfiguration {
  WGPUChainedStruct* nextInChain;
  WGPUDevice device;
  WGPUTextureFormat format;
  WGPUTextureUsage usage;
  /* Width and height are in pixels and must not be zero, so a minimised window cannot be
     configured. After a resize the surface has to be configured again. */
  uint32_t width;
  uint32_t height;
  size_t viewFormatCount;
  const WGPUTextureFormat* viewFormats;
  WGPUCompositeAlphaMode alphaMode;
  WGPUPresentMode presentMode;
} WGPUSurfaceConfiguration;
typedef struct WGPUSurfaceTexture {
  WGPUChainedStruct* nextInChain;
  /* A new reference that the caller must release for each frame. Look at status first; only the
     two Success values come with a usable texture. */
  WGPUTexture texture;
  WGPUSurfaceGetCurrentTextureStatus status;
} WGPUSurfaceTexture;

typedef enum {
  WGPUAddressMode_Undefined = 0,
  WGPUAddressMode_ClampToEdge = 1,
  WGPUAddressMode_Repeat = 2,
  WGPUAddressMode_MirrorRepeat = 3,
  WGPUAddressMode_Force32 = 0x7FFFFFFF
} WGPUAddressMode;
typedef enum {
  WGPUFilterMode_Undefined = 0,
  WGPUFilterMode_Nearest = 1,
  WGPUFilterMode_Linear = 2,
  WGPUFilterMode_Force32 = 0x7FFFFFFF
} WGPUFilterMode;
typedef enum {
  WGPUMipmapFilterMode_Undefined = 0,
  WGPUMipmapFilterMode_Nearest = 1,
  WGPUMipmapFilterMode_Linear = 2,
  WGPUMipmapFilterMode_Force32 = 0x7FFFFFFF
} WGPUMipmapFilterMode;
typedef enum {
  WGPUCompareFunction_Undefined = 0,
  WGPUCompareFunction_Never = 1,
  WGPUCompareFunction_Less = 2,
  /* Not the next number after Less: the comparisons in between are not declared here, so the gap
     has to stay. */
  WGPUCompareFunction_Always = 8,
  WGPUCompareFunction_Force32 = 0x7FFFFFFF
} WGPUCompareFunction;
typedef struct WGPUSamplerDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUAddressMode addressModeU;
  WGPUAddressMode addressModeV;
  WGPUAddressMode addressModeW;
  WGPUFilterMode magFilter;
  WGPUFilterMode minFilter;
  WGPUMipmapFilterMode mipmapFilter;
  float lodMinClamp;
  /* Zero-filling this pins sampling to mip level 0; use a large value such as 32 to allow all
     levels. */
  float lodMaxClamp;
  /* Leave Undefined for an ordinary sampler; another value turns it into a comparison sampler,
     which needs a matching shader type and binding type. */
  WGPUCompareFunction compare;
  /* Must be at least 1, so a zero-filled descriptor is invalid. Values above 1 need all three
     filters set to Linear. */
  uint16_t maxAnisotropy;
} WGPUSamplerDescriptor;
typedef struct WGPUBindGroupEntry {
  WGPUChainedStruct* nextInChain;
  /* The number from the shader's @binding, independent of the entry's position in the array. */
  uint32_t binding;
  /* An entry binds one resource: set one of buffer, sampler and textureView and leave the others
     null. The offset and size belong to buffer alone. */
  WGPUBuffer buffer;
  uint64_t offset;
  uint64_t size;
  WGPUSampler sampler;
  WGPUTextureView textureView;
} WGPUBindGroupEntry;
typedef struct WGPUBindGroupDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  WGPUBindGroupLayout layout;
  size_t entryCount;
  const WGPUBindGroupEntry* entries;
} WGPUBindGroupDescriptor;

typedef enum {
  /* Zero means here that the entry is no buffer, and Undefined is 1. In most enums above Undefined
     is 0, so do not carry that habit over. */
  WGPUBufferBindingType_BindingNotUsed = 0,
  WGPUBufferBindingType_Undefined = 1,
  WGPUBufferBindingType_Uniform = 2,
  WGPUBufferBindingType_Storage = 3,
  WGPUBufferBindingType_ReadOnlyStorage = 4,
  WGPUBufferBindingType_Force32 = 0x7FFFFFFF
} WGPUBufferBindingType;
typedef enum {
  WGPUSamplerBindingType_BindingNotUsed = 0,
  WGPUSamplerBindingType_Undefined = 1,
  WGPUSamplerBindingType_Filtering = 2,
  WGPUSamplerBindingType_NonFiltering = 3,
  WGPUSamplerBindingType_Comparison = 4,
  WGPUSamplerBindingType_Force32 = 0x7FFFFFFF
} WGPUSamplerBindingType;
typedef enum {
  WGPUTextureSampleType_BindingNotUsed = 0,
  WGPUTextureSampleType_Undefined = 1,
  WGPUTextureSampleType_Float = 2,
  /* For textures that cannot be blended between texels; a sampler used with such a binding must be
     NonFiltering. */
  WGPUTextureSampleType_UnfilterableFloat = 3,
  WGPUTextureSampleType_Depth = 4,
  WGPUTextureSampleType_Sint = 5,
  WGPUTextureSampleType_Uint = 6,
  WGPUTextureSampleType_Force32 = 0x7FFFFFFF
} WGPUTextureSampleType;
typedef enum {
  WGPUStorageTextureAccess_BindingNotUsed = 0,
  WGPUStorageTextureAccess_Undefined = 1,
  WGPUStorageTextureAccess_Force32 = 0x7FFFFFFF
} WGPUStorageTextureAccess;
typedef WGPUFlags WGPUShaderStage;
#define WGPUShaderStage_None 0x0ull
#define WGPUShaderStage_Vertex 0x1ull
#define WGPUShaderStage_Fragment 0x2ull

typedef struct WGPUBufferBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUBufferBindingType type;
  /* If true, the final offset is supplied with each wgpuRenderPassEncoderSetBindGroup call, so one
     bind group can serve many records in one buffer. */
  WGPUBool hasDynamicOffset;
  /* Zero postpones the size check from bind group creation to each draw. */
  uint64_t minBindingSize;
} WGPUBufferBindingLayout;
typedef struct WGPUSamplerBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUSamplerBindingType type;
} WGPUSamplerBindingLayout;
typedef struct WGPUTextureBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUTextureSampleType sampleType;
  WGPUTextureViewDimension viewDimension;
  WGPUBool multisampled;
} WGPUTextureBindingLayout;
typedef struct WGPUStorageTextureBindingLayout {
  WGPUChainedStruct* nextInChain;
  WGPUStorageTextureAccess access;
  WGPUTextureFormat format;
  WGPUTextureViewDimension viewDimension;
} WGPUStorageTextureBindingLayout;
typedef struct WGPUBindGroupLayoutEntry {
  WGPUChainedStruct* nextInChain;
  uint32_t binding;
  WGPUShaderStage visibility;
  uint32_t bindingArraySize;
  /* Exactly one of the four records describes the binding. Zero-filling the entry marks all of
     them as not used, after which only the wanted one is filled in. */
  WGPUBufferBindingLayout buffer;
  WGPUSamplerBindingLayout sampler;
  WGPUTextureBindingLayout texture;
  WGPUStorageTextureBindingLayout storageTexture;
} WGPUBindGroupLayoutEntry;
typedef struct WGPUBindGroupLayoutDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t entryCount;
  const WGPUBindGroupLayoutEntry* entries;
} WGPUBindGroupLayoutDescriptor;
typedef struct WGPUPipelineLayoutDescriptor {
  WGPUChainedStruct* nextInChain;
  WGPUStringView label;
  size_t bindGroupLayoutCount;
  /* The position in this array is the group number, as in the shader's @group. */
  const WGPUBindGroupLayout* bindGroupLayouts;
  uint32_t immediateSize;
} WGPUPipelineLayoutDescriptor;

/* ---- functions ---- */
WGPUInstance wgpuCreateInstance(const WGPUInstanceDescriptor* descriptor);
/* Returns at once; the adapter arrives through the callback. Wait for the returned future, or
   process events, depending on the mode in callbackInfo. */
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, const WGPURequestAdapterOptions* options,
                                      WGPURequestAdapterCallbackInfo callbackInfo);
/* Runs the callbacks of completed futures before it returns. A timeout of 0 only polls; a larger
   one needs timedWaitAnyEnable set on the instance. */
WGPUWaitStatus wgpuInstanceWaitAny(WGPUInstance instance, size_t futureCount, WGPUFutureWaitInfo* futures,
                                   uint64_t timeoutNS);
/* Runs callbacks that are ready and does not wait for further ones. */
void wgpuInstanceProcessEvents(WGPUInstance instance);
WGPUSurface wgpuInstanceCreateSurface(WGPUInstance instance, const WGPUSurfaceDescriptor* descriptor);
void wgpuInstanceRelease(WGPUInstance instance);

WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo* info);
/* Takes the record by value, so the caller's copy keeps its old pointers, which must not be used
   any more. */
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo adapterInfo);
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, const WGPUDeviceDescriptor* descriptor,
                                    WGPURequestDeviceCallbackInfo callbackInfo);
void wgpuAdapterRelease(WGPUAdapter adapter);

/* Each call gives a new reference to the same queue, to be released like any other. */
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device);
/* Invalid source still yields a handle. The error goes to an error scope or the uncaptured error
   callback, so a non-null result does not prove success. */
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device,
                                              const WGPUShaderModuleDescriptor* descriptor);
WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device,
                                                  const WGPURenderPipelineDescriptor* descriptor);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, const WGPUTextureDescriptor* descriptor);
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, const WGPUBufferDescriptor* descriptor);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device,
                                                  const WGPUCommandEncoderDescriptor* descriptor);
/* Scopes form a stack: errors from the calls between this and the matching pop go to the innermost
   scope whose filter fits. Each push needs one pop. */
void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter);
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo);
void wgpuDeviceRelease(WGPUDevice device);

WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, const WGPUTextureViewDescriptor* descriptor);
void wgpuTextureRelease(WGPUTexture texture);
void wgpuTextureViewRelease(WGPUTextureView textureView);
WGPUFuture wgpuShaderModuleGetCompilationInfo(WGPUShaderModule shaderModule,
                                              WGPUCompilationInfoCallbackInfo callbackInfo);
void wgpuShaderModuleRelease(WGPUShaderModule shaderModule);
void wgpuRenderPipelineRelease(WGPURenderPipeline renderPipeline);

WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder encoder,
                                                        const WGPURenderPassDescriptor* descriptor);
/* Must be recorded outside a render pass. The texture needs CopySrc usage and the buffer CopyDst,
   and padded rows must be unpacked when read. */
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder encoder, const WGPUTexelCopyTextureInfo* source,
                                           const WGPUTexelCopyBufferInfo* destination,
                                           const WGPUExtent3D* copySize);
/* Ends recording; the encoder cannot be used again but still has to be released. All passes must
   have been ended before. */
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder encoder,
                                           const WGPUCommandBufferDescriptor* descriptor);
void wgpuCommandEncoderRelease(WGPUCommandEncoder encoder);
void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer);

void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline);
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder pass, uint32_t slot, WGPUBuffer buffer,
                                          uint64_t offset, uint64_t size);
void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder pass, uint32_t vertexCount, uint32_t instanceCount,
                               uint32_t firstVertex, uint32_t firstInstance);
/* Required before the encoder can record anything else or be finished. Releasing the pass does not
   replace it. */
void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder pass);
void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder pass);

/* A command buffer can be submitted only once. Its handle may be released right afterwards, as the
   library keeps what the GPU still needs. */
void wgpuQueueSubmit(WGPUQueue queue, size_t commandCount, const WGPUCommandBuffer* commands);
/* Copies the data before returning. The write takes effect before later submits, so two writes to
   the same place followed by one submit leave only the second visible to all its draws. Offset and
   size must be multiples of 4. */
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset, const void* data,
                          size_t size);
/* Covers the work submitted before this call, not what follows. */
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo);
void wgpuQueueRelease(WGPUQueue queue);

/* Offset must be a multiple of 8 and size a multiple of 4. The buffer must not be used in a submit
   until it has been unmapped. */
WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size,
                              WGPUBufferMapCallbackInfo callbackInfo);
/* Valid only after the map callback reported Success, and the pointer ends with wgpuBufferUnmap.
   Copy the bytes out before that. */
const void* wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
void wgpuBufferUnmap(WGPUBuffer buffer);
/* Frees the memory without waiting for the last reference, but the handle still needs its release. */
void wgpuBufferDestroy(WGPUBuffer buffer);
void wgpuBufferRelease(WGPUBuffer buffer);

WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface surface, WGPUAdapter adapter,
                                      WGPUSurfaceCapabilities* capabilities);
void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities surfaceCapabilities);
void wgpuSurfaceConfigure(WGPUSurface surface, const WGPUSurfaceConfiguration* config);
void wgpuSurfaceGetCurrentTexture(WGPUSurface surface, WGPUSurfaceTexture* surfaceTexture);
void wgpuSurfacePresent(
    WGPUSurface surface); /* returns void in this Dawn revision (verified by disassembly) */
void wgpuSurfaceUnconfigure(WGPUSurface surface);
void wgpuSurfaceRelease(WGPUSurface surface);

WGPUSampler wgpuDeviceCreateSampler(WGPUDevice device, const WGPUSamplerDescriptor* descriptor);
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, const WGPUBindGroupDescriptor* descriptor);
WGPUBindGroupLayout wgpuRenderPipelineGetBindGroupLayout(WGPURenderPipeline renderPipeline,
                                                         uint32_t groupIndex);
/* The offsets go to the dynamic bindings in order of binding number. Each must respect the minimum
   offset alignment from WGPULimits. */
void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder pass, uint32_t groupIndex, WGPUBindGroup group,
                                       size_t dynamicOffsetCount, const uint32_t* dynamicOffsets);
/* Copies the data before returning. For 100 by 50 RGBA8 pixels, tightly packed, bytesPerRow is 400
   and dataSize at least 400 * 50 = 20000. */
void wgpuQueueWriteTexture(WGPUQueue queue, const WGPUTexelCopyTextureInfo* destination, const void* data,
                           size_t dataSize, const WGPUTexelCopyBufferLayout* dataLayout,
                           const WGPUExtent3D* writeSize);
void wgpuSamplerRelease(WGPUSampler sampler);
void wgpuBindGroupRelease(WGPUBindGroup bindGroup);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout);

/* Set nextInChain, normally to null, before the call: the library reads it even though the rest of
   the record is output. */
WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits* limits);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device,
                                                    const WGPUBindGroupLayoutDescriptor* descriptor);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device,
                                                  const WGPUPipelineLayoutDescriptor* descriptor);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout);
/* Both formats must match apart from sRGB, and the source needs CopySrc usage and the destination
   CopyDst. Like other copies it is recorded outside a pass. */
void wgpuCommandEncoderCopyTextureToTexture(WGPUCommandEncoder encoder,
                                            const WGPUTexelCopyTextureInfo* source,
                                            const WGPUTexelCopyTextureInfo* destination,
                                            const WGPUExtent3D* copySize);
void wgpuRenderPassEncoderSetViewport(WGPURenderPassEncoder pass, float x, float y, float width, float height,
                                      float minDepth, float maxDepth);
void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder pass, WGPUBuffer buffer,
                                         WGPUIndexFormat format, uint64_t offset, uint64_t size);
/* baseVertex is added to each index and may be negative: index 2 with baseVertex 4 reads vertex 6.
   This lets several meshes share one vertex buffer without rewriting indices. */
void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder pass, uint32_t indexCount, uint32_t instanceCount,
                                      uint32_t firstIndex, int32_t baseVertex, uint32_t firstInstance);
void wgpuTextureDestroy(WGPUTexture texture);
void wgpuDeviceDestroy(WGPUDevice device);
/* The library's own: lets the device finish its bookkeeping now, destroying the objects released
   whose GPU work is done. Declared void: callers need no answer. */
void wgpuDeviceTick(WGPUDevice device);

/* Every function above, for the loader. */
#define ZV_WGPU_FUNCTIONS(X)                \
  X(wgpuCreateInstance)                     \
  X(wgpuInstanceRequestAdapter)             \
  X(wgpuInstanceWaitAny)                    \
  X(wgpuInstanceProcessEvents)              \
  X(wgpuInstanceCreateSurface)              \
  X(wgpuInstanceRelease)                    \
  X(wgpuAdapterGetInfo)                     \
  X(wgpuAdapterInfoFreeMembers)             \
  X(wgpuAdapterRequestDevice)               \
  X(wgpuAdapterRelease)                     \
  X(wgpuDeviceGetQueue)                     \
  X(wgpuDeviceCreateShaderModule)           \
  X(wgpuDeviceCreateRenderPipeline)         \
  X(wgpuDeviceCreateTexture)                \
  X(wgpuDeviceCreateBuffer)                 \
  X(wgpuDeviceCreateCommandEncoder)         \
  X(wgpuDevicePushErrorScope)               \
  X(wgpuDevicePopErrorScope)                \
  X(wgpuDeviceRelease)                      \
  X(wgpuTextureCreateView)                  \
  X(wgpuTextureRelease)                     \
  X(wgpuTextureViewRelease)                 \
  X(wgpuShaderModuleGetCompilationInfo)     \
  X(wgpuShaderModuleRelease)                \
  X(wgpuRenderPipelineRelease)              \
  X(wgpuCommandEncoderBeginRenderPass)      \
  X(wgpuCommandEncoderCopyTextureToBuffer)  \
  X(wgpuCommandEncoderFinish)               \
  X(wgpuCommandEncoderRelease)              \
  X(wgpuCommandBufferRelease)               \
  X(wgpuRenderPassEncoderSetPipeline)       \
  X(wgpuRenderPassEncoderSetVertexBuffer)   \
  X(wgpuRenderPassEncoderDraw)              \
  X(wgpuRenderPassEncoderEnd)               \
  X(wgpuRenderPassEncoderRelease)           \
  X(wgpuQueueSubmit)                        \
  X(wgpuQueueWriteBuffer)                   \
  X(wgpuQueueOnSubmittedWorkDone)           \
  X(wgpuQueueRelease)                       \
  X(wgpuBufferMapAsync)                     \
  X(wgpuBufferGetConstMappedRange)          \
  X(wgpuBufferUnmap)                        \
  X(wgpuBufferDestroy)                      \
  X(wgpuBufferRelease)                      \
  X(wgpuSurfaceGetCapabilities)             \
  X(wgpuSurfaceCapabilitiesFreeMembers)     \
  X(wgpuSurfaceConfigure)                   \
  X(wgpuSurfaceGetCurrentTexture)           \
  X(wgpuSurfacePresent)                     \
  X(wgpuSurfaceUnconfigure)                 \
  X(wgpuSurfaceRelease)                     \
  X(wgpuDeviceCreateSampler)                \
  X(wgpuDeviceCreateBindGroup)              \
  X(wgpuRenderPipelineGetBindGroupLayout)   \
  X(wgpuRenderPassEncoderSetBindGroup)      \
  X(wgpuQueueWriteTexture)                  \
  X(wgpuSamplerRelease)                     \
  X(wgpuBindGroupRelease)                   \
  X(wgpuBindGroupLayoutRelease)             \
  X(wgpuAdapterGetLimits)                   \
  X(wgpuDeviceCreateBindGroupLayout)        \
  X(wgpuDeviceCreatePipelineLayout)         \
  X(wgpuPipelineLayoutRelease)              \
  X(wgpuCommandEncoderCopyTextureToTexture) \
  X(wgpuRenderPassEncoderSetViewport)       \
  X(wgpuRenderPassEncoderSetIndexBuffer)    \
  X(wgpuRenderPassEncoderDrawIndexed)       \
  X(wgpuTextureDestroy)                     \
  X(wgpuDeviceDestroy)                      \
  X(wgpuDeviceTick)

#ifdef __cplusplus
} /* extern "C" */
/* Layout checks: offsets/sizes as printed by pahole for the library's own structs. */
#define WGPU_CHECK(T, sz) static_assert(sizeof(T) == sz, #T " size mismatch with libwebgpu_wrapper.so DWARF");
/* The numbers assume 8-byte pointers and size_t, so a 32-bit build stops here. */
WGPU_CHECK(WGPUStringView, 16)
WGPU_CHECK(WGPUDawnInstanceOptions, 72)
static_assert(offsetof(WGPUDawnInstanceOptions, runtimeSearchPathCount) == 12, "probed offset");
/* The 32-bit count at 12 ends at 16, and two 8-byte pointers bring this member to 32. */
static_assert(offsetof(WGPUDawnInstanceOptions, backendValidationLevel) == 32, "probed offset");
static_assert(offsetof(WGPUDawnInstanceOptions, loggingCallbackInfo) == 40, "probed offset");
/* These sizes catch a member that was added, dropped or changed in width. Two swapped members of
   equal width leave the size unchanged, so the order needs care of its own when a struct is
   edited. */
WGPU_CHECK(WGPUChainedStruct, 16) WGPU_CHECK(WGPUInstanceDescriptor,
                                             32) WGPU_CHECK(WGPURequestAdapterOptions,
                                                            32) WGPU_CHECK(WGPURequestAdapterCallbackInfo, 40)
    WGPU_CHECK(WGPUAdapterInfo, 96) WGPU_CHECK(WGPUDeviceDescriptor, 144) WGPU_CHECK(WGPUBufferDescriptor, 48)
        WGPU_CHECK(WGPUTextureDescriptor, 80) WGPU_CHECK(WGPUTextureViewDescriptor, 64)
            WGPU_CHECK(WGPUVertexState, 64) WGPU_CHECK(WGPUPrimitiveState, 32)
                WGPU_CHECK(WGPUMultisampleState, 24) WGPU_CHECK(WGPUFragmentState, 64)
                    WGPU_CHECK(WGPUColorTargetState, 32) WGPU_CHECK(WGPURenderPipelineDescriptor, 168)
                        WGPU_CHECK(WGPURenderPassColorAttachment, 72) WGPU_CHECK(WGPURenderPassDescriptor, 64)
                            WGPU_CHECK(WGPUTexelCopyTextureInfo, 32) WGPU_CHECK(WGPUTexelCopyBufferInfo, 24)
                                WGPU_CHECK(WGPUSurfaceConfiguration, 64) WGPU_CHECK(WGPUSurfaceTexture, 24)
                                    WGPU_CHECK(WGPUSurfaceCapabilities, 64)
                                        WGPU_CHECK(WGPUVertexBufferLayout, 40)
                                            WGPU_CHECK(WGPUVertexAttribute, 32)
                                                WGPU_CHECK(WGPUFutureWaitInfo, 16)
#undef WGPU_CHECK
#endif
#endif /* WGPU_MIN_H */
