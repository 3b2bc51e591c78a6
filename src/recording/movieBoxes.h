#pragma once
// What a card scan needs of an MP4 movie, read from its boxes alone: how long
// it is and where its data track's samples lie. Only the header boxes and the
// data track's sample tables are read; the picture and sound tracks' sample
// tables, most of a recorder's index, are stepped over by their sizes (a
// demultiplexer reads the whole index). The facts are the ones the decoder
// tells for the same movie.
//
// A movie laid out otherwise (fragmented, two picture, sound or data tracks,
// an edit list that moves the data, no index before the end) is not read this
// way: the caller opens it with the decoder. So is a damaged index (a count
// its box cannot hold, a box past its parent's end, tables that do not agree):
// the decoder has the last word on whether the movie can be shown. Every count
// and size is checked against the bytes that hold it before it is used, so
// what the reader allocates stays in proportion to the file's bytes.
#include <cstdint>
#include <string>
#include <vector>

#include "playback/movieSource.h"

struct _KOV_SMovieBoxSample {
    int64_t pos = 0;
    int32_t size = 0;
    int64_t time = 0;  // in the data track's time scale
    int timeMs = 0;    // the same, as the decoder tells it
};

struct _KOV_SMovieBoxFacts {
    int durationMs = 0;  // of the picture track, else the sound's, else the data's
    // Nothing of it can be shown: no picture track, or one whose tables
    // place none of its pictures inside the file. (A picture track whose
    // chunk table is too large to read for this is taken to have pictures.)
    bool noPicture = false;
    std::vector<_KOV_SMovieBoxSample> dataSamples;  // empty: no data track, or none asked for
    int64_t fileSize = 0;
};

enum class MovieBoxesRead {
    Read,         // the facts are filled
    OtherLayout,  // not laid out so: the facts are unknown
    Damaged,      // the index contradicts itself or the file: `damage` says how
};

// Without `samples` only the length is read: the data track's tables are
// stepped over like the others' and no samples are listed.
MovieBoxesRead ReadMovieBoxes(KOV_IMovieSource& source, bool samples, _KOV_SMovieBoxFacts* facts,
                              std::string* damage = nullptr);

enum class MovieSampleRead {
    Read,    // the sample's bytes are in `bytes`
    End,     // the file ends inside the sample: the data ends there (logged)
    Failed,  // a read failed or the file shrank since its boxes were read (logged)
};
MovieSampleRead ReadMovieBoxSample(KOV_IMovieSource& source, const _KOV_SMovieBoxFacts& facts,
                                   const _KOV_SMovieBoxSample& sample, std::string* bytes);
