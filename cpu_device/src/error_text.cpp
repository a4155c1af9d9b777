/*
 * Maps status codes to the runtime's names and messages for cudaGetErrorName and
 * cudaGetErrorString. A fixed table pairs each cudaError enumerator with both strings, and a
 * linear search finds the entry. Each public call counts itself through begin_call before the
 * lookup. Codes the table does not hold get a fallback string, never a null pointer.
 */
#include "runtime_state.h"

namespace {

// Both strings are literals with static storage, so the pointers handed back stay valid for the
// life of the process and must not be freed.
struct ErrorText {
  cudaError_t status;
  const char* name;
  const char* text;
};

// Has one entry for each enumerator of cudaError. An enumerator added there without an entry here
// would get the fallback name and text. Order does not matter to the linear search.
constexpr ErrorText kErrorTexts[] = {
    {cudaSuccess, "cudaSuccess", "no error"},
    {cudaErrorInvalidValue, "cudaErrorInvalidValue", "invalid argument"},
    {cudaErrorMemoryAllocation, "cudaErrorMemoryAllocation", "out of memory"},
    {cudaErrorInitializationError, "cudaErrorInitializationError", "initialization error"},
    {cudaErrorInvalidConfiguration, "cudaErrorInvalidConfiguration",
     "invalid configuration argument"},
    {cudaErrorInvalidDevicePointer, "cudaErrorInvalidDevicePointer", "invalid device pointer"},
    {cudaErrorInvalidMemcpyDirection, "cudaErrorInvalidMemcpyDirection",
     "invalid copy direction for memcpy"},
    {cudaErrorInsufficientDriver, "cudaErrorInsufficientDriver",
     "CUDA driver version is insufficient for CUDA runtime version"},
    {cudaErrorNoDevice, "cudaErrorNoDevice", "no CUDA-capable device is detected"},
    {cudaErrorInvalidDevice, "cudaErrorInvalidDevice", "invalid device ordinal"},
    {cudaErrorContained, "cudaErrorContained",
     "Invalid access of peer GPU memory over nvlink or a hardware error"},
    {cudaErrorInvalidResourceHandle, "cudaErrorInvalidResourceHandle", "invalid resource handle"},
    {cudaErrorIllegalState, "cudaErrorIllegalState",
     "the operation cannot be performed in the present state"},
    {cudaErrorNotReady, "cudaErrorNotReady", "device not ready"},
    {cudaErrorIllegalAddress, "cudaErrorIllegalAddress",
     "an illegal memory access was encountered"},
    {cudaErrorLaunchOutOfResources, "cudaErrorLaunchOutOfResources",
     "too many resources requested for launch"},
    {cudaErrorLaunchTimeout, "cudaErrorLaunchTimeout", "the launch timed out and was terminated"},
    {cudaErrorAssert, "cudaErrorAssert", "device-side assert triggered"},
    {cudaErrorHardwareStackError, "cudaErrorHardwareStackError", "hardware stack error"},
    {cudaErrorIllegalInstruction, "cudaErrorIllegalInstruction",
     "an illegal instruction was encountered"},
    {cudaErrorMisalignedAddress, "cudaErrorMisalignedAddress", "misaligned address"},
    {cudaErrorInvalidAddressSpace, "cudaErrorInvalidAddressSpace",
     "operation not supported on global/shared address space"},
    {cudaErrorInvalidPc, "cudaErrorInvalidPc", "invalid program counter"},
    {cudaErrorLaunchFailure, "cudaErrorLaunchFailure", "unspecified launch failure"},
    {cudaErrorTensorMemoryLeak, "cudaErrorTensorMemoryLeak", "tensor memory not completely freed"},
    {cudaErrorNotSupported, "cudaErrorNotSupported", "operation not supported"},
    {cudaErrorMpsClientTerminated, "cudaErrorMpsClientTerminated",
     "the MPS client has been terminated by the server"},
    {cudaErrorStreamCaptureUnsupported, "cudaErrorStreamCaptureUnsupported",
     "operation not permitted when stream is capturing"},
    {cudaErrorStreamCaptureInvalidated, "cudaErrorStreamCaptureInvalidated",
     "operation failed due to a previous error during capture"},
    {cudaErrorStreamCaptureUnmatched, "cudaErrorStreamCaptureUnmatched",
     "capture was not ended in the same stream as it began"},
    {cudaErrorStreamCaptureImplicit, "cudaErrorStreamCaptureImplicit",
     "operation would make the legacy stream depend on a capturing blocking stream"},
    {cudaErrorCapturedEvent, "cudaErrorCapturedEvent",
     "operation not permitted on an event last recorded in a capturing stream"},
    {cudaErrorStreamCaptureWrongThread, "cudaErrorStreamCaptureWrongThread",
     "attempt to terminate a thread-local capture sequence from another thread"},
    // The runtime's own spelling.
    {cudaErrorExternalDevice, "cudaErrorExternalDevice",
     "an async error has occured in external entity outside of CUDA"},
    {cudaErrorUnknown, "cudaErrorUnknown", "unknown error"},
};

// Returns nullptr for any value not in the table, for example a status cast from the number 42.
const ErrorText* find(cudaError_t status) {
  for (const ErrorText& e : kErrorTexts) {
    if (e.status == status) return &e;
  }
  return nullptr;
}

}  // namespace

// Needs::nothing lets this work without a device. An unlisted code gets "unrecognized error code",
// which differs from the real cudaErrorUnknown's "unknown error".
const char* cudaGetErrorString(cudaError_t status) {
  cpu_device::detail::begin_call("cudaGetErrorString", cpu_device::detail::Needs::nothing);
  const ErrorText* e = find(status);
  return e != nullptr ? e->text : "unrecognized error code";
}

// Unlike the string lookup, an unlisted code here returns the same name as cudaErrorUnknown
// itself. So 42 and 999 can only be told apart by their strings.
const char* cudaGetErrorName(cudaError_t status) {
  cpu_device::detail::begin_call("cudaGetErrorName", cpu_device::detail::Needs::nothing);
  const ErrorText* e = find(status);
  return e != nullptr ? e->name : "cudaErrorUnknown";
}
