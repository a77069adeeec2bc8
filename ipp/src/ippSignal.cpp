// Memory and one-dimensional routines.
#include "intel_ipp.h"
#include "ippExport.h"

#include <cstdlib>
#include <cstring>

// Lengths are rounded up to whole 64-byte blocks, so 1 gives 64 bytes and 65 gives 128; the
// contents start uninitialised, and the caller returns the block through my_ippFree.
IPP_EXPORT void* my_ippMalloc(int length)
{
    if (length <= 0)
        return nullptr;
    // aligned_alloc wants a multiple of the alignment.
    size_t size = (static_cast<size_t>(length) + 63) & ~static_cast<size_t>(63);
    return std::aligned_alloc(64, size);
}

// std::free ignores null, and the resampler's init relies on that when only one of its two
// allocations succeeded.
IPP_EXPORT void my_ippFree(void* ptr)
{
    std::free(ptr);
}

IPP_EXPORT IppStatus my_ippsCopy_8u(const Ipp8u* pSrc, Ipp8u* pDst, int len)
{
    if (!pSrc || !pDst)
        return ippStsNullPtrErr;
    if (len <= 0)
        return ippStsSizeErr;
    // memmove rather than memcpy, so overlapping source and destination still copy correctly.
    std::memmove(pDst, pSrc, static_cast<size_t>(len));
    return ippStsNoErr;
}

IPP_EXPORT IppStatus my_ippsZero_8u(Ipp8u* pDst, int len)
{
    if (!pDst)
        return ippStsNullPtrErr;
    if (len <= 0)
        return ippStsSizeErr;
    std::memset(pDst, 0, static_cast<size_t>(len));
    return ippStsNoErr;
}

IPP_EXPORT IppStatus my_ippsSwapBytes_32u(const Ipp32u* pSrc, Ipp32u* pDst, int len)
{
    if (!pSrc || !pDst)
        return ippStsNullPtrErr;
    if (len <= 0)
        return ippStsSizeErr;
    // Element-wise, so pSrc == pDst (in place) works too.
    for (int i = 0; i < len; ++i)
        pDst[i] = __builtin_bswap32(pSrc[i]);
    return ippStsNoErr;
}
