/* scene_check.h: how the examples' runners check a host's picture against
 * the simulator's scripted scene. The host writes its copy of the desktop as
 * a binary PPM file (P6, 8-bit RGB); SceneCheck compares it pixel for pixel
 * with the scene at a step, as vsim_render_scene draws it, leaving out one
 * rectangle (where the library drew the pointer into its own image, or an
 * empty one). C and C++, with the simulator's header vsim.h. */
#ifndef SCENE_CHECK_H
#define SCENE_CHECK_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vsim.h"

/* The picture's pixels, width * height * 3 bytes the caller frees; NULL
 * when the file is missing, not a PPM of that size, or short. */
static unsigned char *SceneCheckRead(const char *path, int width, int height)
{
    FILE *file = fopen(path, "rb");
    int fileWidth = 0, fileHeight = 0, maximum = 0;
    size_t bytes = (size_t)width * (size_t)height * 3;
    unsigned char *pixels = NULL;
    if (file == NULL)
        return NULL;
    if (fscanf(file, "P6 %d %d %d", &fileWidth, &fileHeight, &maximum) == 3 && fileWidth == width &&
        fileHeight == height && maximum == 255 && fgetc(file) != EOF) {
        pixels = (unsigned char *)malloc(bytes);
        if (pixels != NULL && fread(pixels, 1, bytes, file) != bytes) {
            free(pixels);
            pixels = NULL;
        }
    }
    fclose(file);
    return pixels;
}

/* 1 when the picture at path shows the scene at step on a width x height
 * desktop outside leftOut; otherwise 0, with where it differs printed. */
static int SceneCheck(const char *path, unsigned step, int width, int height, const RECT *leftOut)
{
    unsigned char *picture = SceneCheckRead(path, width, height);
    unsigned char *scene = (unsigned char *)malloc((size_t)width * (size_t)height * 3);
    unsigned long differing = 0;
    int x, y, firstX = -1, firstY = -1;
    if (picture == NULL || scene == NULL) {
        printf("%s: no %dx%d picture\n", path, width, height);
        free(picture);
        free(scene);
        return 0;
    }
    vsim_render_scene(step, width, height, 0, scene, width * 3);
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            size_t at = ((size_t)y * (size_t)width + (size_t)x) * 3;
            if (x >= leftOut->left && x < leftOut->right && y >= leftOut->top && y < leftOut->bottom)
                continue;
            if (memcmp(picture + at, scene + at, 3) == 0)
                continue;
            if (differing++ == 0) {
                firstX = x;
                firstY = y;
            }
        }
    if (differing != 0)
        printf("%s differs from the scene at step %u in %lu pixels, the first at (%d, %d)\n", path, step, differing,
               firstX, firstY);
    free(picture);
    free(scene);
    return differing == 0;
}

#endif /* SCENE_CHECK_H */
