#include "text_file.h"

#include <stdio.h>

bool WriteTextFile(const std::string &path, const std::string &text, std::string &error)
{
    FILE *file = fopen(path.c_str(), "w");
    bool ok = file != NULL && fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file != NULL)
        ok = fclose(file) == 0 && ok;
    if (!ok)
        error = "cannot write " + path;
    return ok;
}
