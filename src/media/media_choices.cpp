#include "media/media_choices.h"

namespace velmora {

const std::array<std::string_view, 22> kVideoCategories = {
    "Action & Adventure", "Animation", "Classics", "Comedy", "Drama", "Documentary", "Erotica",
    "Food", "Horror & Suspense", "Kids & Family", "Motor", "Music & Musicals", "Nature", "News",
    "Series", "Science", "Science Fiction & Fantasy", "Sports", "Talkshow", "Travel", "Thriller",
    "War",
};

const std::array<std::string_view, 18> kImageCategories = {
    "Animals and Pets", "Art", "Architecture", "Culture", "Celebrities", "Cartoons", "Erotica",
    "Family", "Food", "History", "Living", "Nature", "Plants", "Recreation",
    "Science and Technology", "Sports", "Travel", "Vehicles and Transport",
};

const std::array<std::string_view, 29> kDocumentCategories = {
    "Art", "Architecture", "Biographies", "Business", "Children", "Computer & Internet",
    "Food & Drinks", "Entertainment", "Erotica", "Family", "Fiction", "Health & Body", "History",
    "Home & Garden", "Horror", "Humour", "Literature", "Nature", "Non-fiction", "Philosophy",
    "Reference", "Religion", "Romance", "Science", "Science-fiction", "Sports", "Technical",
    "Teenagers", "Travel",
};

const std::array<std::string_view, 11> kSoftwareCategories = {
    "Audio & MP3", "Business & Finance", "Desktop Enhancements", "Drivers", "Games",
    "Graphics & Multimedia", "Home & Education", "Internet & Networking", "Operating Systems",
    "Programming & Development", "Utilities",
};

const std::array<std::string_view, 15> kOperatingSystems = {
    "Apple Macintosh", "BeOS", "FreeBSD", "Java", "Linux", "Palm OS", "Pocket PC", "Solaris",
    "Unix", "Windows 2000", "Windows 95/98", "Windows 95/98/Me/XP", "Windows CE", "Windows NT",
    "Windows XP",
};

const std::array<std::string_view, 115> kAudioCategories = {
    "A capella", "Acid", "Acoustic", "Alternative", "AlternRock", "Ambient", "Avantgarde",
    "Ballad", "Bass", "Bebob", "Big Band", "Bluegrass", "Blues", "Booty Bass", "Cabaret",
    "Celtic", "Chamber Music", "Chanson", "Chorus", "Christian Rap", "Classic Rock", "Classical",
    "Club", "Comedy", "Country", "Cult", "Dance", "Dance Hall", "Darkwave", "Death Metal",
    "Disco", "Dream", "Drum Solo", "Duet", "Vazu Listening", "Electronic", "Ethnic", "Eurodance",
    "Euro-House", "Euro-Techno", "Fast Fusion", "Folk", "Folklore", "Folk-Rock", "Freestyle",
    "Fusion", "Game", "Gangsta", "Gospel", "Gothic", "Grunge", "Hard Rock", "Hardcore", "Hip-Hop",
    "House", "Humour", "Industrial", "Instrumental", "Jazz", "Jazz+Funk", "Jungle", "Latin",
    "Meditative", "Metal", "Musical", "National Folk", "Native American", "New Age", "New Wave",
    "Oldies", "Opera", "Other", "Polka", "Pop", "Porn Groove", "Power Ballad", "Pranks", "Primus",
    "Progessive Rock", "Psychadelic", "Punk", "Punk Rock", "R&B", "Rap", "Rave", "Reggae",
    "Retro", "Revival", "Rhythmic Soul", "Rock", "Rock & Roll", "Samba", "Satire", "Showtunes",
    "Ska", "Slow Jam", "Slow Rock", "Sonata", "Soul", "Sound Clip", "Soundtrack", "Southern Rock",
    "Space", "Speech", "Swing", "Symphonic Rock", "Symphony", "Tango", "Techno", "Top 40",
    "Trailer", "Trance", "Tribal", "Trip-Hop", "Vocal",
};

const std::array<std::string_view, 147> kLanguages = {
    "All", "Danish", "Dutch", "English", "French", "German", "Italian", "Japanese", "Norwegian",
    "Russian", "Spanish", "Swedish", "Abkhazian", "Afar", "Afrikaans", "Albanian", "Amharic",
    "Arabic", "Armenian", "Assamese", "Aymara", "Azerbaijani", "Bashkir", "Basque", "Bavarian",
    "Belarussian", "Bengali", "Bhutani", "Bihari", "Bislama", "Breton", "Bulgarian", "Burmese",
    "Cambodian", "Chinese", "Cornish", "Catalan", "Corsican", "Croatian", "Czech", "Esperanto",
    "Estonian", "Faroese", "Fiji", "Finnish", "Frisian", "Galician", "Georgian", "Greek",
    "Greenlandic", "Guarani", "Gujarati", "Hausa", "Hawaiian", "Hebrew", "Hindi", "Hungarian",
    "Icelandic", "Indonesian", "Interlingua", "Inuktitut", "Inupiak", "Irish", "Javanese",
    "Kannada", "Kashmiri", "Kazakh", "Kirghiz", "Kirundi", "Kiyarwanda", "Korean", "Kurdish",
    "Laotian", "Latin", "Latvian", "Lettish", "Lingala", "Lithuanian", "Luxemburgish",
    "Macedonian", "Malagasy", "Malay", "Malayalam", "Maltese", "Manx", "Maori", "Marathi",
    "Mohawk", "Moldavian", "Mongolian", "Nauru", "Nepalese", "Occitan", "Oriya", "Oromo",
    "Pashto", "Persian", "Polish", "Portuguese", "Punjabi", "Quechua", "Rhaeto-Romance",
    "Romanian", "Samoan", "Sangho", "Sanskrit", "Sardinian", "Scots", "Serbian", "Serbo-Croatian",
    "Sesotho", "Setswana", "Shona", "Sindhi", "Sinhalese", "Siswati", "Slovak", "Slovenian",
    "Somali", "Sudanese", "Swahili", "Tagalog", "Tajik", "Tamil", "Tatar", "Telugu", "Thai",
    "Tibetan", "Tigrinya", "Tonga", "Tsonga", "Turkish", "Turkmen", "Twi", "Uigur", "Ukranian",
    "Urdu", "Uzbek", "Vietnamese", "Volapük", "Welsh", "Wolof", "Xhosa", "Yiddish", "Yorouba",
    "Zhuang", "Zulu",
};

}  // namespace velmora
