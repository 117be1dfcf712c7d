-- Keys that need the collation (accents, mixed types) still match and group.
CREATE TABLE k1 (s STRING(10), n INTEGER);
CREATE TABLE k2 (s STRING(10), n STRING(10));
INSERT INTO k1 VALUES ('é', 1);
INSERT INTO k1 VALUES ('e', 2);
INSERT INTO k1 VALUES ('É', 3);
INSERT INTO k1 VALUES ('é', 4);
INSERT INTO k2 VALUES ('é', '1');
INSERT INTO k2 VALUES ('e', '2');
INSERT INTO k2 VALUES ('x', '3');

-- An Integer key meets a String key: the values are compared, not the bytes.
SELECT k1.s, k2.s FROM k1 JOIN k2 ON k1.n = k2.n ORDER BY k2.s;
> e|e
> é|é
> É|x
SELECT k1.n FROM k1 JOIN k2 ON k1.s = k2.s ORDER BY k1.n;
> 1
> 2
> 4
SELECT s, COUNT(*) FROM k1 GROUP BY s;
> e|1
> é|2
> É|1
SELECT DISTINCT s FROM k1 ORDER BY s;
> e
> é
> É
SELECT s FROM k1 UNION SELECT s FROM k2;
> é
> e
> É
> x

-- Keys looked up in an index still meet the comparison: a key longer than
-- the indexed field, blanks at its ends and case are not equal.
CREATE TABLE kl (s STRING(20), n INTEGER);
CREATE TABLE ks (s STRING(4), t STRING(4));
CREATE INDEX ixKs ON ks (s);
INSERT INTO ks VALUES ('abcd', 'x4');
INSERT INTO ks VALUES ('ab', 'x2');
INSERT INTO ks VALUES ('Ab', 'X2');
INSERT INTO kl VALUES ('abcdef', 1);
INSERT INTO kl VALUES ('abcd', 2);
INSERT INTO kl VALUES ('ab ', 3);
INSERT INTO kl VALUES (' ab', 4);
INSERT INTO kl VALUES ('ab', 5);
INSERT INTO kl VALUES ('AB', 6);
SELECT kl.n, ks.t FROM kl JOIN ks ON kl.s = ks.s ORDER BY kl.n;
> 2|x4
> 5|x2
SELECT kl.n, ks.t FROM kl LEFT JOIN ks ON ks.s = kl.s AND ks.t <> 'x4' ORDER BY kl.n;
> 1|
> 2|
> 3|
> 4|
> 5|x2
> 6|

-- A join gives its rows in the collation order of the key, NULL keys first,
-- equal keys in the left table's order.
CREATE TABLE ko (s STRING(8), n INTEGER);
CREATE TABLE kp (s STRING(8), t STRING(8));
INSERT INTO ko VALUES ('b', 1);
INSERT INTO ko VALUES ('B', 2);
INSERT INTO ko VALUES (NULL, 3);
INSERT INTO ko VALUES ('a-b', 4);
INSERT INTO ko VALUES ('ab', 5);
INSERT INTO ko VALUES ('A', 6);
INSERT INTO ko VALUES ('b', 7);
INSERT INTO ko VALUES ('10', 8);
INSERT INTO ko VALUES ('9', 9);
INSERT INTO kp VALUES ('b', 'y');
INSERT INTO kp VALUES ('A', 'z');
SELECT ko.n, kp.t FROM ko LEFT JOIN kp ON ko.s = kp.s;
> 3|
> 8|
> 9|
> 6|z
> 4|
> 5|
> 1|y
> 7|y
> 2|
