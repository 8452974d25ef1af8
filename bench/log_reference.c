/* The floor of the port log work without a window: reads a tty as fast as it
 * can and appends the same log records the window writes (hex column padded
 * to 48 characters, "| ", the characters; at most 16 bytes per record, a
 * record ends with each read), opening and closing the file per record.
 *
 *   log_reference TTY NBYTES LOGFILE
 *
 * Writes one byte to standard output once the tty is open, so the caller
 * knows when to start sending; exits 0 after NBYTES bytes. */

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static char dump_char(unsigned char b) {
    switch (b) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0D: case 0x7F: return '.';
    default: return (char)b;
    }
}

static void append_record(const char* path, const unsigned char* bytes, size_t k) {
    static const char digits[] = "0123456789ABCDEF";
    char rec[48 + 2 + 16];
    size_t i;
    memset(rec, ' ', 48);
    for (i = 0; i < k; ++i) {
        rec[3 * i] = digits[bytes[i] >> 4];
        rec[3 * i + 1] = digits[bytes[i] & 15];
    }
    rec[48] = '|';
    rec[49] = ' ';
    for (i = 0; i < k; ++i) rec[50 + i] = dump_char(bytes[i]);

    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return;
    const char* p = rec;
    size_t left = 50 + k;
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= (size_t)n;
    }
    close(fd);
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s TTY NBYTES LOGFILE\n", argv[0]);
        return 2;
    }
    const unsigned long long total = strtoull(argv[2], NULL, 10);
    int fd = open(argv[1], O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    if (write(1, "R", 1) != 1) return 1;

    unsigned char buf[4096];
    unsigned long long got = 0;
    while (got < total) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            perror("read");
            return 1;
        }
        for (ssize_t at = 0; at < n; at += 16) {
            size_t k = (size_t)(n - at) < 16 ? (size_t)(n - at) : 16;
            append_record(argv[3], buf + at, k);
        }
        got += (unsigned long long)n;
    }
    close(fd);
    return 0;
}
