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

-- Grouping: one row per group in key order; aggregates skip NULLs.
SELECT id, COUNT(*), COUNT(x), MIN(x), MAX(x) FROM t2 GROUP BY id;
> |1|1|n|n
> 1|1|1|a|a
> 2|2|2|b|bb
SELECT id, COUNT(*) AS n FROM t2 GROUP BY id HAVING COUNT(*) > 1;
> 2|2
SELECT x, COUNT(*) FROM t2 GROUP BY id;
! 49
SELECT SUM(id), AVG(id), MIN(id), MAX(id), COUNT(id), COUNT DISTINCT (id) FROM t2;
> 5|1.6666666666666667|1|2|3|3
SELECT COUNT(*), SUM(id), AVG(id), MIN(id) FROM t2 WHERE id > 100;
> 0|||
SELECT SUM(x) FROM t2;
! 2109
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
