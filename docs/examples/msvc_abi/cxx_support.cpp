// What the C++ standard library's headers call out of line, for the
// MSVC-ABI C++ host: this machine has headers of a C++ library but no C++
// runtime built for that ABI. Allocation goes to msvcrt.dll; a failure the
// library would throw ends the program, as the host is built without
// exceptions.
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

#include <string> // the declarations defined here

void *operator new(size_t bytes)
{
    void *memory = malloc(bytes != 0 ? bytes : 1);
    if (memory == NULL)
        abort();
    return memory;
}

void operator delete(void *memory) noexcept
{
    free(memory);
}

void operator delete(void *memory, size_t) noexcept
{
    free(memory);
}

namespace std {

void __throw_bad_alloc()
{
    abort();
}

void __throw_bad_array_new_length()
{
    abort();
}

void __throw_length_error(const char *what)
{
    fprintf(stderr, "length error: %s\n", what);
    abort();
}

void __glibcxx_assert_fail(const char *file, int line, const char *function, const char *condition) noexcept
{
    fprintf(stderr, "%s:%d: %s: %s\n", file, line, function, condition);
    abort();
}

} // namespace std
