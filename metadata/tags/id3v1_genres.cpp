/*
 * Turns genre numbers into names and names back into numbers over one fixed table, where a name's
 * position is its number. The MP4 spellings are a small list of exceptions consulted ahead of that
 * table, while the search by name reads the table alone. Nothing is allocated: the returned names
 * are constant strings that last as long as the program.
 */
#include "metadata/tags/id3v1_genres.h"

#include "foundation/kpl/text_compare.h"

namespace {

// The order is the data: inserting, removing or swapping a name renumbers others, and ID3v1 tags
// store the bare number. With fewer names than id3v1_genre_count the last entries would be null,
// and id3v1_genre_find would pass those to the comparison.
const char* const genre_names[id3v1_genre_count] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // The extension.
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival", "Celtic",
    "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock",
    "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam", "Club",
    "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock",
    "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore",
    "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal",
    "Anime", "JPop", "SynthPop",
};

// The names of the extension that MP4 files spell otherwise.
const struct {
    uint32_t number;
    const char* name;
} mp4_spellings[] = {{81, "Folk/Rock"},  {84, "Fast-Fusion"},         {123, "A capella"},     {128, "Club House"},
                     {133, "NegerPunk"}, {136, "Christian Gangsta"}, {140, "Contemporary C"}};

}  // namespace

const char* id3v1_genre_name(uint32_t number) { return number < id3v1_genre_count ? genre_names[number] : nullptr; }

const char* id3v1_genre_name_mp4(uint32_t number) {
    // 81 ends here with "Folk/Rock"; 17 runs through and gets "Rock" from the main table; 148 gets
    // null there.
    for (const auto& s : mp4_spellings) {
        if (s.number == number) return s.name;
    }
    return id3v1_genre_name(number);
}

int32_t id3v1_genre_find(const char* name) {
    for (uint32_t i = 0; i < id3v1_genre_count; ++i) {
        // An MP4 spelling that differs by more than letter case is not matched: "Fast-Fusion"
        // gives -1, "fast fusion" gives 84.
        if (kpl::stricmp_utf8(genre_names[i], name) == 0) return static_cast<int32_t>(i);
    }
    return -1;
}
