-- The media library's own statements over a small table.
CREATE TABLE MediaFiles (fFileName STRING(100), fMediaType STRING(10), fArtist STRING(40), fTitle STRING(40), fSize INTEGER);
INSERT INTO MediaFiles VALUES ('a.mp3', 'Audio', 'Zed', 'One', 10);
~ 1
INSERT INTO MediaFiles VALUES ('b.mp3', "Audio", 'Abe', 'Two', 20);
INSERT INTO MediaFiles VALUES ('c.avi', 'Video', 'Abe', 'Three', 30);
INSERT INTO MediaFiles VALUES ('d.mp3', 'Audio', 'Zed', 'Four', NULL);
INSERT INTO MediaFiles (fFileName) VALUES ('e.txt');

SELECT fFileName FROM MediaFiles WHERE fMediaType = "Audio";
> a.mp3
> b.mp3
> d.mp3

SELECT DISTINCT fArtist FROM MediaFiles WHERE fMediaType = "Audio" ORDER BY fArtist;
= fArtist
> Abe
> Zed

SELECT * FROM MediaFiles WHERE fFileName = 'e.txt';
> e.txt||||

SELECT fTitle AS T FROM MediaFiles WHERE T = 'Two';
= T
> Two

SELECT fTitle, fTitle FROM MediaFiles WHERE fSize = 10;
= fTitle|fTitle_1
> One|One

SELECT COUNT(*) FROM MediaFiles;
> 5

SELECT TOP 2 fFileName FROM MediaFiles;
> a.mp3
> b.mp3

SELECT TOP 2, 3 fFileName FROM MediaFiles;
> c.avi
> d.mp3

SELECT fFileName FROM MediaFiles ORDER BY fSize DESC, fFileName;
> c.avi
> b.mp3
> a.mp3
> d.mp3
> e.txt

SELECT fFileName FROM MediaFiles ORDER BY nosuch;
! 1051 Column 'nosuch' from ORDER BY clause not found

SELECT * FROM MediaFiles WHERE x = 1;
! 1052

SELECT * FROM MediaFiles m, MediaFiles m;
! 1093

SELECT * FROM MediaFiles x y;
! 1006

SELECT fSize * 2 AS Dbl FROM MediaFiles WHERE fSize >= 20 ORDER BY Dbl DESC;
> 60
> 40

SELECT fFileName FROM MediaFiles WHERE fSize IN (10, 30) OR fArtist LIKE 'Z%';
> a.mp3
> c.avi
> d.mp3

SELECT fFileName FROM MediaFiles WHERE fSize BETWEEN 15 AND 30 AND NOT fMediaType = 'Video';
> b.mp3

SELECT fFileName FROM MediaFiles WHERE fSize IS NULL;
> d.mp3
> e.txt

SELECT FROM MediaFiles;
! 1090

SELECT * MediaFiles;
! 1014

SELECT * FROM nosuch;
! 4

-- INTO copies the result into a new table, in memory with MEMORY.
SELECT fArtist, COUNT(*) AS n INTO ArtistCounts FROM MediaFiles GROUP BY fArtist;
> |1
> Abe|2
> Zed|2
SELECT * FROM ArtistCounts WHERE n > 1;
> Abe|2
> Zed|2
SELECT fFileName INTO ArtistCounts FROM MediaFiles;
! 2117
SELECT fFileName INTO MEMORY SqlScriptCopy FROM MediaFiles WHERE fSize >= 20;
> b.mp3
> c.avi
SELECT * FROM MEMORY SqlScriptCopy;
> b.mp3
> c.avi
SELECT * FROM [MEMORY].SqlScriptCopy;
> b.mp3
> c.avi
DROP TABLE MEMORY SqlScriptCopy;
SELECT * FROM MEMORY SqlScriptCopy;
! 4
SELECT fFileName INTO [../escaped] FROM MediaFiles;
! 0 Invalid table name '../escaped'
SELECT x.fFileName FROM MediaFiles;
! 14 Invalid table name. Table name = 'MediaFiles', alias = '', invalid table name = 'x'
SELECT m.fTitle, m.fTitle FROM MediaFiles m WHERE fFileName = 'a.mp3';
= fTitle|fTitle_1
> One|One

-- ORDER BY that an index of the table gives is read in index order (rows
-- with equal keys come as the index has them).
CREATE INDEX bySize ON MediaFiles (fSize);
CREATE INDEX bySizeDown ON MediaFiles (fSize DESC);
CREATE INDEX byArtist ON MediaFiles (fArtist, fTitle);
SELECT fFileName, fSize FROM MediaFiles ORDER BY fSize;
> e.txt|
> d.mp3|
> a.mp3|10
> b.mp3|20
> c.avi|30
SELECT TOP 2 fFileName FROM MediaFiles ORDER BY fSize DESC;
> c.avi
> b.mp3
SELECT TOP 2,2 fFileName FROM MediaFiles WHERE fSize > 0 ORDER BY fSize;
> b.mp3
> c.avi
SELECT fFileName FROM MediaFiles WHERE fSize = 20 OR fSize = 10 ORDER BY fSize DESC;
> b.mp3
> a.mp3
SELECT fFileName FROM MediaFiles WHERE fArtist = 'Zed' ORDER BY fSize;
> d.mp3
> a.mp3
SELECT fArtist, fTitle FROM MediaFiles ORDER BY fArtist, fTitle;
> |
> Abe|Three
> Abe|Two
> Zed|Four
> Zed|One
SELECT DISTINCT fArtist FROM MediaFiles ORDER BY fArtist DESC;
> Zed
> Abe
> 
