CREATE TABLE t1 (id INTEGER, name STRING(10));
CREATE TABLE t2 (id INTEGER, x STRING(10));
INSERT INTO t1 VALUES (1, 'one');
INSERT INTO t1 VALUES (2, 'two');
INSERT INTO t1 VALUES (3, 'three');
INSERT INTO t1 VALUES (NULL, 'none');
INSERT INTO t2 VALUES (2, 'b');
INSERT INTO t2 VALUES (1, 'a');
INSERT INTO t2 VALUES (2, 'bb');
INSERT INTO t2 VALUES (NULL, 'n');

-- Comma joins take their keys from WHERE; NULL keys never match.
SELECT name, x FROM t1, t2 WHERE t1.id = t2.id ORDER BY name, x;
> one|a
> two|b
> two|bb
SELECT COUNT(*) FROM t1, t2;
> 16
SELECT name, x FROM t1 JOIN t2 ON t1.id = t2.id AND x <> 'bb';
> one|a
> two|b
SELECT name, x FROM t1 LEFT OUTER JOIN t2 ON t1.id = t2.id ORDER BY name, x;
> none|
> one|a
> three|
> two|b
> two|bb
SELECT name, x FROM t1 RIGHT JOIN t2 ON t1.id = t2.id ORDER BY x;
> one|a
> two|b
> two|bb
> |n
SELECT name, x FROM t1 FULL JOIN t2 ON t1.id = t2.id ORDER BY name, x;
> |n
> none|
> one|a
> three|
> two|b
> two|bb
SELECT name, x FROM t1 INNER JOIN t2 USING (id) WHERE x LIKE 'b%' ORDER BY x;
> two|b
> two|bb
SELECT name, x FROM t1 NATURAL JOIN t2 ORDER BY x;
> one|a
> two|b
> two|bb
-- WHERE on the outer side of a left join filters after the join.
SELECT name FROM t1 LEFT JOIN t2 ON t1.id = t2.id WHERE x IS NULL ORDER BY name;
> none
> three
SELECT a.name, b.name FROM t1 a, t1 b WHERE a.id = b.id AND a.id > 1;
> two|two
> three|three
SELECT t1.*, t2.x FROM t1, t2 WHERE t1.id = 1 AND t2.id = 1;
> 1|one|a
SELECT name FROM t1, t2 WHERE id = 1;
! 2108
SELECT * FROM t1 INNER ON t2;
! 1024
SELECT * FROM t1 JOIN t2 USING id;
! 1033
-- A join field that both tables have must be qualified.
SELECT * FROM t1 JOIN t2 ON id = t2.id;
! 1054 Ambiguous field reference to 'id'
SELECT * FROM t1 JOIN t2 ON t1.id = id;
! 1055 Ambiguous field reference to 'id'
SELECT name FROM t1, t2 WHERE id = t2.id;
! 1054

-- Grouping: one row per group in key order; aggregates skip NULLs.
SELECT id, COUNT(*), COUNT(x), MIN(x), MAX(x) FROM t2 GROUP BY id;
> |1|1|n|n
> 1|1|1|a|a
> 2|2|2|b|bb
SELECT id, COUNT(*) AS n FROM t2 GROUP BY id HAVING COUNT(*) > 1;
> 2|2
-- HAVING sees the select list's aliases, aggregates' included.
SELECT id, COUNT(*) AS n FROM t2 GROUP BY id HAVING n > 1;
> 2|2
SELECT id AS k, SUM(id) AS total FROM t2 GROUP BY id HAVING total >= 1 AND k < 2;
> 1|1
-- Without grouping, HAVING filters the rows.
SELECT name FROM t1 HAVING id > 1;
> two
> three
SELECT * FROM t2 HAVING id > 1;
> 2|b
> 2|bb
SELECT x AS y FROM t2 HAVING y LIKE 'b%';
> b
> bb
SELECT x, COUNT(*) FROM t2 GROUP BY id;
! 49
SELECT SUM(id), AVG(id), MIN(id), MAX(id), COUNT(id), COUNT DISTINCT (id) FROM t2;
> 5|1.6666666666666667|1|2|3|3
SELECT COUNT(*), SUM(id), AVG(id), MIN(id) FROM t2 WHERE id > 100;
> 0|||
SELECT SUM(x) FROM t2;
! 2109
-- Sums add integers in 64 bits and floats as floats.
CREATE TABLE big (s SMALLINT, i INTEGER, w WORD, f FLOAT);
INSERT INTO big VALUES (20000, 2000000000, 60000, 0.5);
INSERT INTO big VALUES (20000, 2000000000, 60000, 0.25);
SELECT SUM(s), SUM(i), SUM(w), SUM(f), AVG(s), AVG(i), AVG(f) FROM big;
> 40000|4000000000|120000|0.75|20000|2000000000|0.375
SELECT SUM(s + 1), SUM(i) - 1 FROM big;
> 40002|3999999999
SELECT t1.name, COUNT(t2.x) FROM t1 LEFT JOIN t2 ON t1.id = t2.id GROUP BY t1.name ORDER BY t1.name;
> none|0
> one|1
> three|0
> two|2
SELECT id FROM t1 GROUP id;
! 1063

-- Set operations pair columns by position.
SELECT id FROM t1 UNION SELECT id FROM t2;
> 1
> 2
> 3
>
SELECT id FROM t1 WHERE id = 2 UNION ALL SELECT id FROM t2 WHERE id = 2;
> 2
> 2
> 2
SELECT id FROM t2 EXCEPT SELECT id FROM t1 WHERE id = 1;
> 2
>
SELECT id FROM t2 MINUS SELECT id FROM t1;
SELECT id FROM t1 INTERSECT SELECT id FROM t2;
> 1
> 2
>
(SELECT id FROM t1 WHERE id = 1) UNION (SELECT id FROM t1 WHERE id = 3);
> 1
> 3
SELECT id FROM t1 UNION id;
! 1061
SELECT name, id FROM t1 WHERE id = 1 UNION CORRESPONDING SELECT id, x FROM t2 WHERE id = 1;
> 1

SELECT id, name INTO copy FROM t1 WHERE id >= 2;
> 2|two
> 3|three
SELECT * FROM copy;
> 2|two
> 3|three

-- With an index on the right key, inner and left joins look each key up;
-- the rows and their order stay those of the joins above.
CREATE INDEX t2id ON t2 (id);
SELECT name, x FROM t1 JOIN t2 ON t1.id = t2.id;
> one|a
> two|b
> two|bb
SELECT name, x FROM t1 JOIN t2 ON t1.id = t2.id AND x <> 'bb';
> one|a
> two|b
SELECT name, x FROM t1 LEFT JOIN t2 ON t1.id = t2.id WHERE name <> 'three';
> none|
> one|a
> two|b
> two|bb
SELECT name, x FROM t1, t2 WHERE t1.id = t2.id AND x LIKE 'b%';
> two|b
> two|bb
SELECT name, x FROM t1 JOIN t2 ON t1.name = t2.id;
SELECT a.name, b.x FROM t1 a JOIN t2 b ON a.id = b.id WHERE b.x = 'a';
> one|a

-- A join gives its rows in key order, whatever order the left table has.
INSERT INTO t1 VALUES (0, 'zero');
INSERT INTO t2 VALUES (0, 'z');
SELECT name, x FROM t1 JOIN t2 ON t1.id = t2.id;
> zero|z
> one|a
> two|b
> two|bb
DROP INDEX t2.t2id;
SELECT name, x FROM t1 JOIN t2 ON t1.id = t2.id;
> zero|z
> one|a
> two|b
> two|bb

-- Outer joins give their rows in key order, unmatched right rows included;
-- NULL keys come first and never match.
CREATE TABLE r1 (k INTEGER, l STRING(5));
CREATE TABLE r2 (k INTEGER, r STRING(5));
INSERT INTO r1 VALUES (4, 'l4');
INSERT INTO r1 VALUES (2, 'l2');
INSERT INTO r1 VALUES (NULL, 'ln');
INSERT INTO r2 VALUES (3, 'r3');
INSERT INTO r2 VALUES (1, 'r1');
INSERT INTO r2 VALUES (2, 'r2');
INSERT INTO r2 VALUES (NULL, 'rn');
INSERT INTO r2 VALUES (5, 'r5');
SELECT l, r FROM r1 RIGHT JOIN r2 ON r1.k = r2.k;
> |rn
> |r1
> l2|r2
> |r3
> |r5
SELECT l, r FROM r1 FULL JOIN r2 ON r1.k = r2.k;
> |rn
> ln|
> |r1
> l2|r2
> |r3
> l4|
> |r5
SELECT l, r FROM r1 FULL JOIN r2 ON r1.k = r2.k AND r <> 'r2';
> |rn
> ln|
> |r1
> l2|
> |r2
> |r3
> l4|
> |r5
