/* pngfloor.c - the floor of the sprite-images figure: the least work that
 * writing a movie's sprite images as PNG needs. It reads the image atoms
 * that bench.py wrote beside the movie (each a 4-byte big-endian size, then
 * the atom's data: an 86-byte image description and the compressed image),
 * decodes each with libavcodec's decoder for its codec, converts it to a
 * pixel format the PNG encoder takes, encodes it and writes DIR/N.png.
 *   pngfloor IMAGES DIR
 */
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t be32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: pngfloor IMAGES DIR\n");
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (in == NULL) return 1;
    const AVCodec *dec = avcodec_find_decoder(AV_CODEC_ID_QTRLE);
    const AVCodec *enc = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVPacket *pkt = av_packet_alloc(), *out = av_packet_alloc();
    AVFrame *frame = av_frame_alloc(), *rgb = av_frame_alloc();
    uint8_t head[4];
    long n = 0;
    while (fread(head, 1, 4, in) == 4) {
        const uint32_t size = be32(head);
        uint8_t *atom = malloc(size + AV_INPUT_BUFFER_PADDING_SIZE);
        if (atom == NULL || fread(atom, 1, size, in) != size) return 1;
        const int w = (atom[32] << 8) | atom[33], h = (atom[34] << 8) | atom[35], depth = (atom[82] << 8) | atom[83];
        const uint32_t skip = be32(atom);
        AVCodecContext *d = avcodec_alloc_context3(dec);
        d->width = w;
        d->height = h;
        d->bits_per_coded_sample = depth;
        d->thread_count = 1; /* one image at a time: no threads to start per image */
        if (avcodec_open2(d, dec, NULL) < 0) return 1;
        av_new_packet(pkt, (int)(size - skip));
        memcpy(pkt->data, atom + skip, size - skip);
        if (avcodec_send_packet(d, pkt) < 0 || avcodec_receive_frame(d, frame) < 0) return 1;
        av_packet_unref(pkt);
        rgb->width = w;
        rgb->height = h;
        rgb->format = AV_PIX_FMT_RGB24;
        av_frame_get_buffer(rgb, 0);
        struct SwsContext *sws = sws_getContext(w, h, frame->format, w, h, AV_PIX_FMT_RGB24, SWS_POINT, NULL, NULL, NULL);
        sws_scale(sws, (const uint8_t *const *)frame->data, frame->linesize, 0, h, rgb->data, rgb->linesize);
        sws_freeContext(sws);
        AVCodecContext *e = avcodec_alloc_context3(enc);
        e->width = w;
        e->height = h;
        e->pix_fmt = AV_PIX_FMT_RGB24;
        e->time_base = (AVRational){1, 25};
        e->thread_count = 1;
        if (avcodec_open2(e, enc, NULL) < 0) return 1;
        if (avcodec_send_frame(e, rgb) < 0 || avcodec_receive_packet(e, out) < 0) return 1;
        char name[4096];
        snprintf(name, sizeof name, "%s/%ld.png", argv[2], ++n);
        FILE *f = fopen(name, "wb");
        if (f == NULL || fwrite(out->data, 1, (size_t)out->size, f) != (size_t)out->size || fclose(f) != 0) return 1;
        av_packet_unref(out);
        av_frame_unref(rgb);
        av_frame_unref(frame);
        avcodec_free_context(&e);
        avcodec_free_context(&d);
        free(atom);
    }
    return 0;
}
