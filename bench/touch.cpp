// A program of known memory, the check of the handheld memory benchmark's
// measure: it writes MB megabytes of the heap and frees them, then maps 16 MB
// it never touches and writes one megabyte more, and frees both. A measure of
// resident memory must show MB (and a little) at its peak, and the anonymous
// memory mapped at least 17 MB.
//
//   touch MB
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define TOUCH_MB_MAX       256
#define TOUCH_UNTOUCHED_MB 16

int main(int argc, char **argv)
{
    int mb = argc == 2 ? atoi(argv[1]) : 0;
    if (mb <= 0 || mb > TOUCH_MB_MAX) {
        fprintf(stderr, "usage: touch MB (1..%d)\n", TOUCH_MB_MAX);
        return 2;
    }
    size_t bytes = (size_t)mb << 20;
    char *big = (char *)malloc(bytes);
    if (!big)
        return 1;
    memset(big, mb, bytes);
    int sum = big[bytes / 2];
    free(big);
    char *untouched = (char *)malloc((size_t)TOUCH_UNTOUCHED_MB << 20);
    char *small = (char *)malloc((size_t)1 << 20);
    if (!untouched || !small)
        return 1;
    memset(small, argc, (size_t)1 << 20);
    sum += small[mb];
    // The sums and the address keep the compiler from dropping the writes and the mapping.
    printf("touched %d MB (%d), untouched at %p\n", mb, sum, (void *)untouched);
    free(untouched);
    free(small);
    return 0;
}
