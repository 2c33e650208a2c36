/* Arrays of the simulation host's matrix library, as far as a block uses them: real (never
 * complex) two-dimensional numeric, logical and character arrays. Character arrays hold UTF-16
 * code units; conversion to a C string gives UTF-8, so one character may take up to three bytes
 * (four for a surrogate pair).
 *
 * Memory from mxMalloc/mxCalloc and from mxArrayToString is plain heap memory that the caller
 * releases with mxFree; this host never frees it behind the block's back. */
#ifndef VELTRAX_PLATFORM_MATRIX_H
#define VELTRAX_PLATFORM_MATRIX_H

#include <stdlib.h>
#include <string.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "tmwtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef size_t mwSize;
typedef size_t mwIndex;
typedef ptrdiff_t mwSignedIndex;
typedef uint16_T mxChar; /* one UTF-16 code unit */

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

typedef enum { mxREAL = 0, mxCOMPLEX } mxComplexity;

struct mxArray_tag {
    mxClassID classID;
    mwSize rows;
    mwSize cols;
    void* data; /* rows * cols elements, column-major; NULL when empty */
};
typedef struct mxArray_tag mxArray;

static inline void* mxMalloc(mwSize n) {
    return malloc(n);
}
static inline void* mxCalloc(mwSize n, mwSize size) {
    return calloc(n, size);
}
static inline void mxFree(void* ptr) {
    free(ptr);
}

/* Bytes of one element of a class this layer can create; 0 for the others. */
static inline size_t sfcnClassElementSize(mxClassID classID) {
    switch (classID) {
    case mxLOGICAL_CLASS:
    case mxINT8_CLASS:
    case mxUINT8_CLASS:
        return 1;
    case mxCHAR_CLASS:
    case mxINT16_CLASS:
    case mxUINT16_CLASS:
        return 2;
    case mxSINGLE_CLASS:
    case mxINT32_CLASS:
    case mxUINT32_CLASS:
        return 4;
    case mxDOUBLE_CLASS:
    case mxINT64_CLASS:
    case mxUINT64_CLASS:
        return 8;
    default:
        return 0;
    }
}

static inline mxArray* sfcnCreateArray(mwSize m, mwSize n, mxClassID classID) {
    size_t elementSize = sfcnClassElementSize(classID);
    mxArray* array;
    if (elementSize == 0) {
        return NULL;
    }
    array = (mxArray*)malloc(sizeof(mxArray));
    if (array == NULL) {
        return NULL;
    }
    array->classID = classID;
    array->rows = m;
    array->cols = n;
    array->data = NULL;
    if (m * n > 0) {
        array->data = calloc(m * n, elementSize);
        if (array->data == NULL) {
            free(array);
            return NULL;
        }
    }
    return array;
}

static inline mxArray* mxCreateNumericMatrix(mwSize m, mwSize n, mxClassID classID,
                                             mxComplexity complexFlag) {
    if (complexFlag != mxREAL || classID == mxCHAR_CLASS) {
        return NULL;
    }
    return sfcnCreateArray(m, n, classID);
}

static inline mxArray* mxCreateDoubleScalar(double value) {
    mxArray* array = sfcnCreateArray(1, 1, mxDOUBLE_CLASS);
    if (array != NULL) {
        *(double*)array->data = value;
    }
    return array;
}

static inline void mxDestroyArray(mxArray* array) {
    if (array != NULL) {
        free(array->data);
        free(array);
    }
}

static inline mxClassID mxGetClassID(const mxArray* array) {
    return array != NULL ? array->classID : mxUNKNOWN_CLASS;
}
static inline void* mxGetData(const mxArray* array) {
    return array != NULL ? array->data : NULL;
}
static inline double* mxGetPr(const mxArray* array) {
    return mxGetClassID(array) == mxDOUBLE_CLASS ? (double*)array->data : NULL;
}
static inline mxChar* mxGetChars(const mxArray* array) {
    return mxGetClassID(array) == mxCHAR_CLASS ? (mxChar*)array->data : NULL;
}
static inline size_t mxGetM(const mxArray* array) {
    return array != NULL ? array->rows : 0;
}
static inline size_t mxGetN(const mxArray* array) {
    return array != NULL ? array->cols : 0;
}
static inline size_t mxGetNumberOfElements(const mxArray* array) {
    return mxGetM(array) * mxGetN(array);
}
static inline size_t mxGetElementSize(const mxArray* array) {
    return sfcnClassElementSize(mxGetClassID(array));
}
static inline bool mxIsEmpty(const mxArray* array) {
    return mxGetNumberOfElements(array) == 0;
}
static inline bool mxIsChar(const mxArray* array) {
    return mxGetClassID(array) == mxCHAR_CLASS;
}
static inline bool mxIsDouble(const mxArray* array) {
    return mxGetClassID(array) == mxDOUBLE_CLASS;
}
static inline bool mxIsInt8(const mxArray* array) {
    return mxGetClassID(array) == mxINT8_CLASS;
}
static inline bool mxIsUint8(const mxArray* array) {
    return mxGetClassID(array) == mxUINT8_CLASS;
}
static inline bool mxIsLogical(const mxArray* array) {
    return mxGetClassID(array) == mxLOGICAL_CLASS;
}
static inline bool mxIsNumeric(const mxArray* array) {
    mxClassID classID = mxGetClassID(array);
    return classID >= mxDOUBLE_CLASS && classID <= mxUINT64_CLASS;
}

/* The first element converted to double; 0 for an empty or unsupported array. */
static inline double mxGetScalar(const mxArray* array) {
    const void* data = mxGetData(array);
    if (data == NULL) {
        return 0.0;
    }
    switch (array->classID) {
    case mxDOUBLE_CLASS:
        return *(const double*)data;
    case mxSINGLE_CLASS:
        return (double)*(const float*)data;
    case mxINT8_CLASS:
        return *(const int8_T*)data;
    case mxLOGICAL_CLASS:
    case mxUINT8_CLASS:
        return *(const uint8_T*)data;
    case mxINT16_CLASS:
        return *(const int16_T*)data;
    case mxCHAR_CLASS:
    case mxUINT16_CLASS:
        return *(const uint16_T*)data;
    case mxINT32_CLASS:
        return *(const int32_T*)data;
    case mxUINT32_CLASS:
        return *(const uint32_T*)data;
    case mxINT64_CLASS:
        return (double)*(const int64_T*)data;
    case mxUINT64_CLASS:
        return (double)*(const uint64_T*)data;
    default:
        return 0.0;
    }
}

/* --- Text conversion between UTF-8 C strings and UTF-16 character arrays ------------------ */

#define SFCN_REPLACEMENT_CHARACTER 0xFFFDu

/* Decodes one UTF-8 sequence from the n bytes at s into *codePoint and returns the bytes used.
 * A malformed sequence yields U+FFFD and uses one byte, so decoding always advances. */
static inline size_t sfcnDecodeUtf8(const unsigned char* s, size_t n, uint32_T* codePoint) {
    size_t length;
    size_t i;
    uint32_T value;
    uint32_T smallest;
    if (s[0] < 0x80) {
        *codePoint = s[0];
        return 1;
    }
    if (s[0] >= 0xC2 && s[0] <= 0xDF) {
        length = 2;
        value = s[0] & 0x1Fu;
        smallest = 0x80;
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        length = 3;
        value = s[0] & 0x0Fu;
        smallest = 0x800;
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        length = 4;
        value = s[0] & 0x07u;
        smallest = 0x10000;
    } else {
        *codePoint = SFCN_REPLACEMENT_CHARACTER;
        return 1;
    }
    if (length > n) {
        *codePoint = SFCN_REPLACEMENT_CHARACTER;
        return 1;
    }
    for (i = 1; i < length; ++i) {
        if ((s[i] & 0xC0u) != 0x80u) {
            *codePoint = SFCN_REPLACEMENT_CHARACTER;
            return 1;
        }
        value = (value << 6) | (s[i] & 0x3Fu);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        *codePoint = SFCN_REPLACEMENT_CHARACTER;
        return 1;
    }
    *codePoint = value;
    return length;
}

/* Decodes one character from the n code units at u; a lone surrogate yields U+FFFD. */
static inline size_t sfcnDecodeUtf16(const mxChar* u, size_t n, uint32_T* codePoint) {
    if (u[0] >= 0xD800 && u[0] <= 0xDBFF && n > 1 && u[1] >= 0xDC00 && u[1] <= 0xDFFF) {
        *codePoint = 0x10000u + (((uint32_T)u[0] - 0xD800u) << 10) + ((uint32_T)u[1] - 0xDC00u);
        return 2;
    }
    *codePoint = (u[0] >= 0xD800 && u[0] <= 0xDFFF) ? SFCN_REPLACEMENT_CHARACTER : u[0];
    return 1;
}

static inline size_t sfcnUtf8Length(uint32_T codePoint) {
    return codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
}

static inline void sfcnEncodeUtf8(uint32_T codePoint, char* out) {
    size_t length = sfcnUtf8Length(codePoint);
    static const unsigned char leadMarks[5] = {0x00, 0x00, 0xC0, 0xE0, 0xF0};
    size_t i;
    for (i = length - 1; i > 0; --i) {
        out[i] = (char)(0x80u | (codePoint & 0x3Fu));
        codePoint >>= 6;
    }
    out[0] = (char)(length == 1 ? codePoint : (leadMarks[length] | codePoint));
}

/* Characters of a character array as UTF-8 into buffer (at most capacity bytes, whole
 * characters only, no terminator); returns the bytes written and sets *complete when every
 * character fitted. */
static inline size_t sfcnCharsToUtf8(const mxArray* array, char* buffer, size_t capacity,
                                     int* complete) {
    const mxChar* chars = (const mxChar*)array->data;
    size_t count = mxGetNumberOfElements(array);
    size_t used = 0;
    size_t i = 0;
    while (i < count) {
        uint32_T codePoint;
        size_t units = sfcnDecodeUtf16(chars + i, count - i, &codePoint);
        size_t bytes = sfcnUtf8Length(codePoint);
        if (used + bytes > capacity) {
            *complete = 0;
            return used;
        }
        if (buffer != NULL) {
            sfcnEncodeUtf8(codePoint, buffer + used);
        }
        used += bytes;
        i += units;
    }
    *complete = 1;
    return used;
}

/* A 1-by-n character array from the n bytes of UTF-8 text at str; a NUL byte is a character
 * like any other. */
static inline mxArray* mxCreateStringFromNChars(const char* str, mwSize n) {
    const unsigned char* s = (const unsigned char*)(str != NULL ? str : "");
    size_t units = 0;
    size_t i = 0;
    mxArray* array;
    mxChar* chars;
    while (i < n) {
        uint32_T codePoint;
        i += sfcnDecodeUtf8(s + i, n - i, &codePoint);
        units += codePoint >= 0x10000 ? 2 : 1;
    }
    array = sfcnCreateArray(1, units, mxCHAR_CLASS);
    if (array == NULL) {
        return NULL;
    }
    chars = (mxChar*)array->data;
    for (i = 0; i < n;) {
        uint32_T codePoint;
        i += sfcnDecodeUtf8(s + i, n - i, &codePoint);
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            *chars++ = (mxChar)(0xD800u + (codePoint >> 10));
            *chars++ = (mxChar)(0xDC00u + (codePoint & 0x3FFu));
        } else {
            *chars++ = (mxChar)codePoint;
        }
    }
    return array;
}

/* A 1-by-n character array from a UTF-8 C string (up to its terminator). */
static inline mxArray* mxCreateString(const char* str) {
    return mxCreateStringFromNChars(str, str != NULL ? strlen(str) : 0);
}

/* Copies a character array into str as a terminated UTF-8 string of at most bufferLength - 1
 * bytes and sets *length to the bytes copied (terminator not counted), so that a text holding
 * NUL characters can be taken whole. Returns 0 on success (or when bufferLength is 0) and 1 when
 * the array is not a character array or did not fit; a string that did not fit is cut after the
 * last whole character. */
static inline int mxGetStringWithLength(const mxArray* array, char* str, mwSize bufferLength,
                                        mwSize* length) {
    int complete = 0;
    size_t used;
    *length = 0;
    if (bufferLength == 0) {
        return 0;
    }
    if (!mxIsChar(array)) {
        str[0] = '\0';
        return 1;
    }
    used = sfcnCharsToUtf8(array, str, bufferLength - 1, &complete);
    str[used] = '\0';
    *length = used;
    return complete ? 0 : 1;
}

/* As mxGetStringWithLength, for a caller that reads the text up to its first NUL. */
static inline int mxGetString(const mxArray* array, char* str, mwSize bufferLength) {
    mwSize length = 0;
    return mxGetStringWithLength(array, str, bufferLength, &length);
}

/* The characters of a character array as a new UTF-8 string (release with mxFree), or NULL
 * when the array is not a character array or memory is short. */
static inline char* mxArrayToString(const mxArray* array) {
    int complete = 0;
    size_t length;
    char* str;
    if (!mxIsChar(array)) {
        return NULL;
    }
    length = sfcnCharsToUtf8(array, NULL, (size_t)-1, &complete);
    str = (char*)mxMalloc(length + 1);
    if (str == NULL) {
        return NULL;
    }
    sfcnCharsToUtf8(array, str, length, &complete);
    str[length] = '\0';
    return str;
}

#ifdef __cplusplus
}
#endif

#endif
