// Image and signal routines of libintel_ipp.so: the IPP types our callers use and the fourteen
// exported my_ipp* routines, with the argument lists and results of the IPP 4.1 routines they are
// named after. Callers either link the library or load it on first use (dlopen "libintel_ipp.so",
// dlsym of the my_ipp* names through the *_fn pointer types below).
//
// What a caller may rely on:
// - Every routine is reentrant and takes no lock; none allocates except my_ippMalloc and
//   my_ippsResamplePolyphaseFixedInitAlloc_16s.
// - IppStatus: 0 = no error, negative = error (nothing was written).
// - Steps are in bytes between the starts of two rows; an image is rows of packed pixels.
// - "AC4" routines work on 4-byte pixels and never write the fourth byte (the alpha of an ARGB
//   pixel held as a little-endian 32-bit value) of the destination.
// - Source and destination of a non-in-place routine must not overlap (ippsCopy_8u excepted).
#pragma once
#include <cstdint>

typedef uint8_t Ipp8u;
typedef int16_t Ipp16s;
typedef uint32_t Ipp32u;
typedef float Ipp32f;
typedef double Ipp64f;
typedef int IppStatus;

enum : int {
    ippStsNoErr = 0,
    ippStsBadArgErr = -5,
    ippStsSizeErr = -6,
    ippStsNullPtrErr = -8,
    ippStsMemAllocErr = -9,
    ippStsStepErr = -14,
    ippStsMirrorFlipErr = -21,
    ippStsInterpolationErr = -22,
    ippStsResizeFactorErr = -23,
};

struct IppiSize {
    int width;
    int height;
};

struct IppiRect {
    int x;
    int y;
    int width;
    int height;
};

// Mirror axes: horizontal flips top and bottom, vertical flips left and right.
// Of int's size and range: a caller's axis out of the three is refused (ippStsMirrorFlipErr), not undefined.
enum IppiAxis : int { ippAxsHorizontal = 0, ippAxsVertical = 1, ippAxsBoth = 2 };

// Interpolation codes of the resize routines. Nearest neighbour and linear are implemented; the
// other codes answer ippStsInterpolationErr.
enum : int {
    IPPI_INTER_NN = 1,
    IPPI_INTER_LINEAR = 2,
    IPPI_INTER_CUBIC = 4,
    IPPI_INTER_SUPER = 8,
};

enum IppHintAlgorithm { ippAlgHintNone = 0, ippAlgHintFast = 1, ippAlgHintAccurate = 2 };

// Fixed-ratio polyphase resampler (windowed sinc, Kaiser window). Made by
// my_ippsResamplePolyphaseFixedInitAlloc_16s, freed by my_ippsResamplePolyphaseFixedFree_16s.
// The leading fields are for callers to read; the rest is private to the library.
struct IppsResamplingPolyphaseFixed_16s {
    int history;   // input samples the filter reads before and after each position
    int inStep;    // input rate / gcd: positions advance by inStep / outStep input samples
    int outStep;   // output rate / gcd: the number of filter phases
    int taps;      // filter taps per phase (a multiple of 16; the padding is zero)
    int shift;     // fixed-point scale of the taps: tap value = coefficient * 2^shift
    Ipp16s* table; // outStep x taps coefficients, 64-byte aligned
};

extern "C" {

// 64-byte aligned block of length bytes; null when length <= 0 or memory runs out.
void* my_ippMalloc(int length);
void my_ippFree(void* ptr);

// Colour = colour * alpha / 255 (rounded), alpha kept.
IppStatus my_ippiAlphaPremul_8u_AC4IR(Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize);
IppStatus my_ippiCopy_8u_C4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize);
IppStatus my_ippiMirror_8u_AC4R(const Ipp8u* pSrc, int srcStep, Ipp8u* pDst, int dstStep, IppiSize roiSize,
                                IppiAxis flip);
IppStatus my_ippiOrC_8u_C4IR(const Ipp8u value[4], Ipp8u* pSrcDst, int srcDstStep, IppiSize roiSize);

// pSrc is the origin of a srcSize image; srcRoi is the part that is read. Destination pixel
// (x, y) samples the source at (srcRoi.x + (x + 0.5) / xFactor - 0.5, srcRoi.y + (y + 0.5) /
// yFactor - 0.5), clamped to srcRoi; every pixel of dstRoiSize is written.
IppStatus my_ippiResize_8u_AC4R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                                int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor,
                                int interpolation);
IppStatus my_ippiResize_8u_C1R(const Ipp8u* pSrc, IppiSize srcSize, int srcStep, IppiRect srcRoi, Ipp8u* pDst,
                               int dstStep, IppiSize dstRoiSize, double xFactor, double yFactor,
                               int interpolation);

IppStatus my_ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len);
IppStatus my_ippsSwapBytes_32u(const Ipp32u* pSrc, Ipp32u* pDst, int len);
IppStatus my_ippsZero_8u(Ipp8u* pDst, int len);

// The filter's cut-off is rollf times the Nyquist frequency of the lower rate; alpha is the
// Kaiser window's parameter. len is the wanted filter length in input samples; the filter is never
// made shorter than the window needs to reach its stop-band attenuation between the cut-off and
// the Nyquist frequency, so a short len (even 1) still gives a proper filter. hint is accepted and
// not used.
IppStatus my_ippsResamplePolyphaseFixedInitAlloc_16s(IppsResamplingPolyphaseFixed_16s** pState, int inRate,
                                                     int outRate, int len, Ipp32f rollf, Ipp32f alpha,
                                                     IppHintAlgorithm hint);
IppStatus my_ippsResamplePolyphaseFixedFree_16s(IppsResamplingPolyphaseFixed_16s* pState);

// Computes one output sample at each position t = *pTime, *pTime + inStep/outStep, ... while
// floor(t) < floor(*pTime) + len; positions are in input samples from pSrc. The filter reads
// pSrc[floor(t) - history + 1 .. floor(t) + history], which the caller provides. Output samples
// are the filtered input times norm, rounded and saturated. On return *pTime is the next position
// and *pOutlen the number of samples written to pDst (at most ceil(len * outStep / inStep) + 1).
IppStatus my_ippsResamplePolyphaseFixed_16s(const IppsResamplingPolyphaseFixed_16s* pState, const Ipp16s* pSrc,
                                            int len, Ipp16s* pDst, Ipp32f norm, Ipp64f* pTime, int* pOutlen);

// Pointer types for callers that load the library by name.
typedef void* (*my_ippMalloc_fn)(int);
typedef void (*my_ippFree_fn)(void*);
typedef IppStatus (*my_ippsResamplePolyphaseFixedInitAlloc_16s_fn)(IppsResamplingPolyphaseFixed_16s**, int, int,
                                                                   int, Ipp32f, Ipp32f, IppHintAlgorithm);
typedef IppStatus (*my_ippsResamplePolyphaseFixedFree_16s_fn)(IppsResamplingPolyphaseFixed_16s*);
typedef IppStatus (*my_ippsResamplePolyphaseFixed_16s_fn)(const IppsResamplingPolyphaseFixed_16s*, const Ipp16s*,
                                                          int, Ipp16s*, Ipp32f, Ipp64f*, int*);
typedef IppStatus (*my_ippsCopy_8u_fn)(const Ipp8u*, Ipp8u*, int);
typedef IppStatus (*my_ippiCopy_8u_C4R_fn)(const Ipp8u*, int, Ipp8u*, int, IppiSize);
typedef IppStatus (*my_ippiMirror_8u_AC4R_fn)(const Ipp8u*, int, Ipp8u*, int, IppiSize, IppiAxis);

} // extern "C"
