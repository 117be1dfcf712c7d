-- Large-value fields: the four kinds are declared, texts go into them and come back.
CREATE TABLE b (a INTEGER, m MEMO, d BLOB, g GRAPHIC, f FMTMEMO, BLOBCOMPRESSIONLEVEL FASTEST, BLOBBLOCKSIZE 64);
INSERT INTO b VALUES (1, 'first memo', 'raw', NULL, 'formatted');
INSERT INTO b (a) VALUES (2);
SELECT a, m, f FROM b;
> 1|first memo|formatted
> 2||
UPDATE b SET m = 'a memo longer than one block of sixty-four bytes, so that it takes two' WHERE a = 2;
SELECT m FROM b ORDER BY a DESC;
> a memo longer than one block of sixty-four bytes, so that it takes two
> first memo
DELETE FROM b WHERE a = 1;
SELECT a, m FROM b;
> 2|a memo longer than one block of sixty-four bytes, so that it takes two
INSERT INTO b (a, m) VALUES (3, 5);
! 2092
SELECT a FROM b WHERE m = 'x';
! 25
