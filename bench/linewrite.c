/* linewrite.c - the floor of a listing that writes each line when it is
 * ready: copies FILE to standard output with one write call per line.
 *
 * The file is mapped, not read into a fresh buffer, so what this costs is
 * the writes and little else. Exits 1 on any failure. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

static int write_all(const char *p, size_t n) {
    while (n > 0) {
        const ssize_t done = write(1, p, n);
        if (done < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        p += done;
        n -= (size_t)done;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: linewrite FILE\n");
        return 1;
    }
    const int fd = open(argv[1], O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (st.st_size == 0) return 0;
    const size_t size = (size_t)st.st_size;
    const char *text = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (text == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    for (const char *p = text, *end = text + size; p < end;) {
        const char *nl = memchr(p, '\n', (size_t)(end - p));
        const size_t n = nl != NULL ? (size_t)(nl - p) + 1 : (size_t)(end - p);
        if (write_all(p, n) != 0) {
            perror("write");
            return 1;
        }
        p += n;
    }
    return 0;
}
